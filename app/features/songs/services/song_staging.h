#pragma once

class ProviderContainer;
struct SongChunkRef;

// The songs panel's one door to the stage: a widget names the chunk, these do the rest.
namespace SongStaging {

// Highlights the chunk in the panel and puts it in preview.
void previewChunk(ProviderContainer& container, const SongChunkRef& chunk);
// Highlights the chunk and puts it in preview and on the outputs.
void presentChunk(ProviderContainer& container, const SongChunkRef& chunk);

} // namespace SongStaging

#pragma once

#include "features/stage/models/stage_state.h"
#include "platform/state/notifier.h"

class Ref;

// The one holder of what is in preview and on the outputs. Verses, words, Strong's pages,
// pictures, videos, song chunks and note blocks all present through it, so a side never shows
// two things and no content needs to know which other content it displaces.
class StageController : public Notifier<StageState> {
    Q_OBJECT
public:
    explicit StageController(Ref& ref);

    void present(StageSide side, const StageContent& content);
    // The same content in preview and live, as one change.
    void presentOnBoth(const StageContent& content);
    // Empties the side; the live background stays.
    void clear(StageSide side);

    // One slot of a side set or emptied as it is, the others left alone: for the holders that
    // face these slots (their callers present through present()).
    void setSongChunk(StageSide side, std::optional<SongChunkRef> chunk);
    void setNote(StageSide side, std::optional<NoteDisplay> note);
    void clearVideo(StageSide side);
    // Empties the verse, word, Strong's, picture and video slots of both sides and brings the
    // live background back, as a signed-out reader starts; songs and notes stay.
    void clearScripture();

    void setWordPage(StageSide side, int page);
    void setStrongsPage(StageSide side, int page);
    // Choosing clear also drops the live picture.
    void setLiveBg(LiveBg value);
    // The live side as another device sent it: its verse, word, Strong's and picture slots and
    // the background, a live video kept; no song or note of ours stays.
    void replaceLive(const StageSlots& received, LiveBg liveBg);
    // The verse, word, Strong's, picture and video slots of both sides and the background as
    // `from` has them; songs and notes stay. For the verses holder, whose record carries them.
    void replaceScripture(const StageState& from);
};

// Created on first use and kept for the whole run.
extern const NotifierProvider<StageController> stageControllerProvider;

#pragma once

namespace service {

class ApiRouter;
struct ServiceContext;

// The studio: the user's saved transcripts and the study material made from them.
void registerStudioRoutes(ApiRouter& router, ServiceContext& context);

} // namespace service

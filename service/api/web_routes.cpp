#include "service/api/api_router.h"
#include "service/api/api_routes.h"

namespace service {

namespace {

// The web application's place. Following a presenter needs the realtime sync on this page;
// until it is here, the page says so plainly instead of failing.
constexpr auto webPage = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Orlinde</title>
<style>
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
  background: #0f172a; color: #e2e8f0; font-family: sans-serif; }
main { max-width: 32rem; padding: 2rem; text-align: center; line-height: 1.5; }
h1 { font-size: 1.4rem; margin: 0 0 0.75rem; }
p { color: #94a3b8; margin: 0; }
</style>
</head>
<body>
<main>
<h1>Orlinde live display</h1>
<p>Following the presenter in this window arrives with realtime sync. Keep the program open;
this page will show the live verse once following is available.</p>
</main>
</body>
</html>
)";

} // namespace

void registerWebRoutes(ApiRouter& router, ServiceContext&)
{
    router.add(HttpMethod::Get, QStringLiteral("/web/"), RouteAuth::Public, [](const ApiRequest&) {
        ApiResponse response;
        response.contentType = QByteArrayLiteral("text/html; charset=utf-8");
        response.body = QByteArray(webPage);
        return response;
    });
}

} // namespace service

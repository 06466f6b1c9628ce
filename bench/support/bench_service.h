#pragma once

#include "fixtures/local_service_fixture.h"

#include <QNetworkRequest>
#include <QString>
#include <benchmark/benchmark.h>
#include <memory>

class QNetworkReply;

// The local service in-process on loopback with the local account signed in, for one
// benchmark; null, after telling `state` to skip, when it did not start.
std::unique_ptr<LocalServiceFixture> startLocalService(benchmark::State& state);
std::unique_ptr<LocalServiceFixture> startLocalService(
    benchmark::State& state, service::LocalServiceOptions options);

// A JSON request to `path` on the service, carrying the signed-in user's bearer token.
QNetworkRequest authorizedRequest(const LocalServiceFixture& service, const QString& path);

// Runs the event loop until the reply has finished; its HTTP status.
int awaitStatus(QNetworkReply& reply);

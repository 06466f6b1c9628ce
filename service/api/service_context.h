#pragma once

#include "service/admin/event_log.h"

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

class Clock;

namespace service {

class ServiceStore;
class LocalIdentityProvider;
class PasswordSignIn;
class SwordLibrary;
class BibleIndexLoader;
class RealtimeServer;
class HymnCorpus;
class EventLog;
class EventAggregates;
class LocalSttServer;
class DevicePairing;
class NetworkFollow;
class RepeatedLines;

// How much telemetry the service keeps and takes.
struct TelemetryLimits {
    // The newest rows kept of each table; older ones are dropped as new ones come. A church's
    // year of events: some 3,000 to 5,000 a service with live transcription (each detection
    // call is a request and a telemetry record), a few services a week.
    int storedEvents = 1'000'000;
    int storedErrorReports = 1'000;
    // Posts without a signed-in user that may be made in a minute, events and error reports
    // together; every loopback address counts as one source.
    int anonymousPostsPerMinute = 60;
    // What callers without an account (anonymous ones, paired devices) may keep in the event
    // log, their uploaded records and their answered requests together.
    SharedLogLimits sharedLog;
    // The same for their error reports.
    qint64 sharedErrorReportBytesPerSource = 1024 * 1024;
    qint64 sharedErrorReportBytesInAll = 16 * 1024 * 1024;
};

// What route handlers share. LocalService owns everything it points at and outlives the routes.
struct ServiceContext {
    ServiceStore* store = nullptr;
    LocalIdentityProvider* identity = nullptr;
    // Sign-in with e-mail and password, and the accounts' password hashes.
    PasswordSignIn* passwords = nullptr;
    // The SWORD modules the service reads Bibles (and dictionaries) from.
    SwordLibrary* sword = nullptr;
    // The full-text index of the King James text, made ready off the event loop.
    BibleIndexLoader* bibleIndex = nullptr;
    // Time-outs and rate limits run on it.
    Clock* clock = nullptr;
    TelemetryLimits telemetry;
    // The realtime endpoint: its key and port for the configuration, its signatures for the
    // channel authorisation.
    RealtimeServer* realtime = nullptr;
    // The song-detection stand-in's own corpus of public-domain hymns.
    HymnCorpus* hymns = nullptr;
    // Every answered request and every uploaded telemetry record; new ones go to the
    // administrators' channel.
    EventLog* events = nullptr;
    // The dashboard's copy of the event log, kept in step with it as records come and go; set
    // when its routes are registered.
    std::shared_ptr<EventAggregates> eventAggregates;
    // The speech stand-in: whether its recogniser can run, and which one it is.
    LocalSttServer* stt = nullptr;
    // The codes that pair a device to follow a user's live picture.
    DevicePairing* pairing = nullptr;
    // Whether devices on the network may reach the service, and by which addresses.
    NetworkFollow* networkFollow = nullptr;
    // Where lines that any client can make the service write go, summed up when they repeat.
    RepeatedLines* repeatedLines = nullptr;
    // Whom a client's requests count against, from its peer address (every loopback address is
    // one source).
    std::function<QString(const QString& peerAddress)> sourceOf;
};

} // namespace service

#pragma once

#include <functional>

class QNetworkAccessManager;

// Runs the event loop until `done` holds, sleeping only while no event is due; false after
// timeoutMs.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Runs the event loop until every request `network` has sent has its whole reply; false after
// timeoutMs. Events already posted (and deletions) are handled first, so a request they send
// counts too. What the program does with a reply runs in the reply's finished signal, so once
// this returns true a request that was going to be made has been made and answered: tests use
// it to show that something did not happen. The limit only ends a test that would hang: a busy
// machine answers some requests (detection) slowly.
bool waitForIdleNetwork(const QNetworkAccessManager& network, int timeoutMs = 30000);

#pragma once

#include "service/local_service.h"
#include "service/store/user_record.h"

#include <QString>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

// Starts the local service in-process on a free loopback port, its data in memory, with the
// local account created and signed in (a bearer token issued). Use it as a member, or derive a
// test fixture from LocalServiceTest.
class LocalServiceFixture {
public:
    // Throws std::runtime_error when the service cannot start.
    explicit LocalServiceFixture(service::LocalServiceOptions options = {});
    ~LocalServiceFixture();

    service::LocalService& localService() { return *m_service; }
    QString baseUrl() const { return m_service->baseUrl(); }
    // The base address followed by a path such as "/api/v1/user".
    QUrl url(const QString& path) const { return QUrl(baseUrl() + path); }

    const service::UserRecord& user() const { return m_user; }
    const QString& token() const { return m_token; }

private:
    std::unique_ptr<service::LocalService> m_service;
    service::UserRecord m_user;
    QString m_token;
};

class LocalServiceTest : public ::testing::Test, public LocalServiceFixture { };

/*
 * Starts a local service on the loopback address, then creates one account in its store and issues
 * a token for it, so a test begins with a known user.
 */
#include "local_service_fixture.h"

#include "service/store/service_store.h"

#include <stdexcept>

LocalServiceFixture::LocalServiceFixture(service::LocalServiceOptions options)
    : m_service(std::make_unique<service::LocalService>(std::move(options)))
{
    // Port 0 lets the system pick a free port, so fixtures do not collide.
    const service::ListenResult listening = m_service->listen(QHostAddress::LocalHost, 0);
    if (!listening.ok())
        throw std::runtime_error("local service did not start: " + listening.error.toStdString());

    service::NewAccount account;
    account.firstName = QStringLiteral("Local");
    account.lastName = QStringLiteral("User");
    account.email = QStringLiteral("local@orlinde.local");
    m_user = m_service->store().createAccount(account);
    m_token = m_service->store().issueToken(m_user.id).plainText;
}

LocalServiceFixture::~LocalServiceFixture() = default;

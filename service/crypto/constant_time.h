#pragma once

#include <QByteArray>

namespace service {

// Compares in time that depends only on the lengths, so a forged signature or code learns
// nothing of the right one from how long the refusal took.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

} // namespace service

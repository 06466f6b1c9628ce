#pragma once

#include "core/json/ordered_json.h"

#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

class ProviderContainer;

// The current value of one member of the user-preferences document. It gets the container and
// the object the member sits in as the service last sent it (the document for a top-level
// member); nothing leaves the member out.
using PreferencesValue = std::function<std::optional<OrderedJson>(
    ProviderContainer&, const std::optional<QJsonObject>& stored)>;

// One top-level member of the document as the writer sees it.
struct PreferencesMember {
    QString name;
    PreferencesValue value;
};

/*
 * Merges what the feature modules declare into two ordered lists: the holders to invalidate at
 * sign-out and the members of the preferences document. Preferences entries are first gathered by
 * full path, then dotted paths are checked against their parents, and membersBelow turns the
 * result into a tree of value functions. Those functions run later, taking the container and the
 * stored object around them. Clashing declarations throw instead of being settled by list order.
 */
#include "feature_registry.h"

#include <QHash>
#include <algorithm>
#include <map>

namespace {

[[noreturn]] void conflict(const QString& message)
{
    throw FeatureModuleException(message.toStdString());
}

struct Placed {
    PreferencesEntry entry;
    QString module;
};

// "verseContext.selectedVersion" gives "verseContext"; "theme" gives an empty path, which stands
// for the document.
QString parentOf(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : path.left(dot);
}

QString leafOf(const QString& path)
{
    // Without a dot lastIndexOf gives -1, so mid(0) returns the whole path.
    return path.mid(path.lastIndexOf(QLatin1Char('.')) + 1);
}

PreferencesValue keptAsStored(const QString& key)
{
    return [key](ProviderContainer&,
               const std::optional<QJsonObject>& stored) -> std::optional<OrderedJson> {
        // stored is the object directly around the member, not the whole document, so the leaf key
        // is enough. A stored null counts as present and is written back as null.
        if (!stored || !stored->contains(key))
            return std::nullopt;
        return OrderedJson::fromJsonValue(stored->value(key));
    };
}

PreferencesValue objectOf(const QString& key, std::vector<PreferencesMember> fields)
{
    return [key, fields = std::move(fields)](ProviderContainer& container,
               const std::optional<QJsonObject>& stored) -> std::optional<OrderedJson> {
        // Narrows the stored data by one level for the fields. If the stored value is not an
        // object, before stays empty and fields kept as stored have nothing to give.
        std::optional<QJsonObject> before;
        if (stored && stored->value(key).isObject())
            before = stored->value(key).toObject();
        OrderedJson object = OrderedJson::object();
        bool any = false;
        for (const PreferencesMember& field : fields) {
            if (auto value = field.value(container, before)) {
                object.insert(field.name, std::move(*value));
                any = true;
            }
        }
        if (!any)
            return std::nullopt;
        return object;
    };
}

// The members directly below `parent` ("" for the document), in position order.
std::vector<PreferencesMember> membersBelow(
    const QString& parent, const std::map<QString, Placed>& byPath)
{
    std::vector<const Placed*> children;
    for (const auto& [path, placed] : byPath) {
        if (parentOf(path) == parent)
            children.push_back(&placed);
    }
    std::sort(children.begin(), children.end(),
        [](const Placed* a, const Placed* b) { return a->entry.position < b->entry.position; });
    // After sorting, equal positions are neighbours, so comparing adjacent pairs finds any clash.
    // std::sort leaves the order of equals unspecified, so a tie would have no dependable order.
    for (size_t i = 1; i < children.size(); ++i) {
        if (children[i - 1]->entry.position == children[i]->entry.position)
            conflict(QStringLiteral("Preferences members %1 (%2) and %3 (%4) share position %5")
                         .arg(children[i - 1]->entry.path, children[i - 1]->module,
                             children[i]->entry.path, children[i]->module,
                             QString::number(children[i]->entry.position)));
    }

    std::vector<PreferencesMember> members;
    for (const Placed* child : children) {
        const QString key = leafOf(child->entry.path);
        switch (child->entry.kind) {
        case PreferencesEntry::Kind::holder:
            members.push_back({key, child->entry.value});
            break;
        case PreferencesEntry::Kind::keptAsStored:
            members.push_back({key, keptAsStored(key)});
            break;
        case PreferencesEntry::Kind::object:
            // The child's full path selects the nested members, while the leaf key names the
            // object they go into.
            members.push_back({key, objectOf(key, membersBelow(child->entry.path, byPath))});
            break;
        }
    }
    return members;
}

} // namespace

std::vector<UserBoundHolder> userBoundHolders(const std::vector<const FeatureModule*>& modules)
{
    struct Ordered {
        const UserBoundEntry* entry;
        const FeatureModule* module;
    };
    // Holds pointers into the modules for this call alone; the holders returned are copies.
    std::vector<Ordered> all;
    for (const FeatureModule* module : modules) {
        for (const UserBoundEntry& entry : module->userBound)
            all.push_back({&entry, module});
    }
    std::sort(all.begin(), all.end(),
        [](const Ordered& a, const Ordered& b) { return a.entry->order < b.entry->order; });
    QHash<QString, QString> owners;
    std::vector<UserBoundHolder> holders;
    for (size_t i = 0; i < all.size(); ++i) {
        const UserBoundEntry& entry = *all[i].entry;
        if (i > 0 && all[i - 1].entry->order == entry.order)
            conflict(QStringLiteral("User-bound holders %1 (%2) and %3 (%4) share order %5")
                         .arg(all[i - 1].entry->holder.name, all[i - 1].module->name,
                             entry.holder.name, all[i].module->name, QString::number(entry.order)));
        // Names must be unique across modules even when the orders differ; owners maps a name to
        // the module that listed it.
        if (owners.contains(entry.holder.name))
            conflict(
                QStringLiteral("User-bound holder %1 is listed by %2 and %3")
                    .arg(entry.holder.name, owners.value(entry.holder.name), all[i].module->name));
        owners.insert(entry.holder.name, all[i].module->name);
        holders.push_back(entry.holder);
    }
    return holders;
}

std::vector<PreferencesMember> preferencesMembers(const std::vector<const FeatureModule*>& modules)
{
    std::map<QString, Placed> byPath;
    for (const FeatureModule* module : modules) {
        for (const PreferencesEntry& entry : module->preferences) {
            const auto it = byPath.find(entry.path);
            if (it == byPath.end()) {
                byPath.emplace(entry.path, Placed {entry, module->name});
                continue;
            }
            // A holder takes over from the line that kept its member as stored.
            const bool oldKept = it->second.entry.kind == PreferencesEntry::Kind::keptAsStored;
            // An object entry counts like a holder here. Kept then holder replaces, and two of the
            // same sort conflict. Holder then kept matches neither branch and leaves the holder in
            // place, so the order of the modules does not matter.
            const bool newKept = entry.kind == PreferencesEntry::Kind::keptAsStored;
            if (oldKept && !newKept)
                it->second = Placed {entry, module->name};
            else if (oldKept == newKept)
                conflict(QStringLiteral("Preferences member %1 is listed by %2 and %3")
                             .arg(entry.path, it->second.module, module->name));
        }
    }
    // Runs after all entries are gathered, since a parent may come from a later module. Without it
    // a member under an unlisted parent would vanish silently, as membersBelow descends through
    // object entries alone. Testing the direct parent is enough: the parent is in the map too and
    // gets its own turn.
    for (const auto& [path, placed] : byPath) {
        const QString parent = parentOf(path);
        if (parent.isEmpty())
            continue;
        const auto it = byPath.find(parent);
        if (it == byPath.end() || it->second.entry.kind != PreferencesEntry::Kind::object)
            conflict(QStringLiteral("Preferences member %1 (%2) sits in %3, which no module "
                                    "lists as an object")
                         .arg(path, placed.module, parent));
    }
    return membersBelow(QString(), byPath);
}

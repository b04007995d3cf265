// The routing store behind the test stand-in of the controller: owners and
// their profiles in memory, answered in the shapes the routing pages read,
// so that the pages and the screenshot tour show filled routing screens.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

namespace tavrine::test {

class FakeRouting {
public:
    // Whether owner names are given in Russian.
    std::function<bool()> russian = [] { return true; };

    // A new profile as the user makes it; false when the name is taken.
    bool create(const QString &ownerId, const QString &name);
    void remove(const QString &ownerId, const QString &name);
    void select(const QString &ownerId, const QString &name);
    bool setEnabled(const QString &ownerId, bool enabled);
    void setIgnore(const QString &ownerId, bool ignore);
    void setField(const QString &ownerId, const QString &name, const QString &key, const QVariant &value);
    QString rules(const QString &ownerId, const QString &name, const QString &outbound) const;
    void saveRules(const QString &ownerId, const QString &name, const QString &outbound, const QString &text);
    // Takes the tag out of the list's lines, or adds it as a last line.
    void toggleTag(const QString &ownerId, const QString &name, const QString &outbound, const QString &tag);

    QVariantList library() const;
    QVariantMap owner(const QString &ownerId) const;
    QVariantMap profileInfo(const QString &ownerId, const QString &name) const;
    QVariantMap tags(const QString &ownerId, const QString &name, const QString &kind) const;
    QVariantList ownerChoices() const;

private:
    struct Profile {
        QString name;
        QVariantMap fields;
        QMap<QString, QString> rules;
    };
    struct Owner {
        bool enabled = false;
        bool ignore = false;
        QString selected;
        QList<Profile> profiles;
    };

    QString ownerName(const QString &ownerId) const;
    Profile *find(const QString &ownerId, const QString &name);
    const Profile *find(const QString &ownerId, const QString &name) const;
    QVariantList rows(const Owner &owner) const;

    QMap<QString, Owner> m_owners;
};

} // namespace tavrine::test

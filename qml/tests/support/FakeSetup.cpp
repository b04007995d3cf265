/*
 * Answers the window's calls without installing anything: a call from the window is written to
 * `calls` by record(), while the test moves the reported state with enter(), which leaves `calls`
 * alone.
 */
#include "support/FakeSetup.h"

#include "settings/SettingsKeys.h"

namespace tavrine::test {

FakeSetup::FakeSetup(const QString &settingsPath, QObject *parent)
    : QObject(parent)
    , m_settings(new Settings(settingsPath, this))
{
    m_settings->insert(SettingsKey::Theme, QStringLiteral("SYSTEM"));
    m_settings->insert(SettingsKey::ThemeColors, QString());
}

void FakeSetup::setDarkTitleBar(QObject *, bool dark)
{
    record(QStringLiteral("setDarkTitleBar|") + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
}

void FakeSetup::install()
{
    record(QStringLiteral("install"));
}

bool FakeSetup::appWindowShown()
{
    record(QStringLiteral("appWindowShown"));
    return appShown;
}

void FakeSetup::enter(const QString &next, double value, const QString &text)
{
    // Progress and status are both stored before the first signal, so a progressChanged handler
    // reads the new pair but still the old state. An empty text keeps the previous status.
    m_progress = value;
    if (!text.isEmpty())
        m_status = text;
    emit progressChanged();
    m_state = next;
    emit stateChanged();
}

void FakeSetup::record(const QString &call)
{
    calls << call;
    emit callsChanged();
}

} // namespace tavrine::test

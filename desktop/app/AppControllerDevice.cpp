// The program-wide replacement of the device data sent to providers.
#include "AppController.h"
#include "settings/SettingsKeys.h"

namespace tavrine {

void AppController::setDevice(const QString &hwid, const QString &os, const QString &osVersion, const QString &model)
{
    m_settings->set(SettingsKey::DeviceHwid, hwid.trimmed());
    m_settings->set(SettingsKey::DeviceOs, os.trimmed());
    m_settings->set(SettingsKey::DeviceOsVersion, osVersion.trimmed());
    m_settings->set(SettingsKey::DeviceModel, model.trimmed());
}

QString AppController::randomHwid() const
{
    return DeviceIdentity::randomHwid();
}

bool AppController::validDeviceValue(const QString &value) const
{
    return DeviceIdentity::isValidValue(value);
}

} // namespace tavrine

/*
 * Registers the shared value types with the meta-type system and parses locale names.
 */
#include "core/base/SharedTypes.h"

#include "core/base/VStatus.h"

void registerSharedMetaTypes()
{
    qRegisterMetaType<VStatus>("VStatus");
    qRegisterMetaType<RegisterOptions>("RegisterOptions");
    qRegisterMetaType<ControlSyncAction>("ControlSyncAction");
    qRegisterMetaType<ControlSyncInfo>("ControlSyncInfo");
    qRegisterMetaType<SyncHindrance>("SyncHindrance");
}

QString countryCodeFromLocaleName(const QString &localeName)
{
    const qsizetype underscore = localeName.indexOf(QLatin1Char('_'));
    // "fr_CA" gives "CA"; "a_b_c" gives "b_c"; a name without '_' gives an empty text.
    return underscore < 0 ? QString() : localeName.mid(underscore + 1);
}

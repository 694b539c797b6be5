/*
 * Picks the machine description in order of preference and records why a source was passed over.
 * The result has one of three forms: a descriptor alone, a descriptor with a notice, or a failure
 * without a descriptor.
 */
#include "shell/MachineDescription.h"

MachineDescription MachineDescription::choose(platform::VirtualSocDescriptor::Result bundled,
                                              const std::function<platform::VirtualSocDescriptor::Result()>& builtIn)
{
    MachineDescription chosen;
    if (bundled.descriptor) {
        chosen.descriptor = std::move(bundled.descriptor);
        return chosen;
    }
    // Called only once the bundled description has failed, so the built-in copy isn't read
    // needlessly.
    auto fallback = builtIn();
    if (fallback.descriptor) {
        chosen.descriptor = std::move(fallback.descriptor);
        chosen.notice = QStringLiteral("Platform: virtual_soc.plist unusable (") +
                        QString::fromStdString(bundled.error) +
                        QStringLiteral("); using the built-in machine description");
        return chosen;
    }
    // Carries both errors, since either source would have been enough.
    chosen.failure = QStringLiteral(
                         "Kelvane cannot start: the description of this machine cannot be read "
                         "(virtual_soc.plist: ") +
                     QString::fromStdString(bundled.error) + QStringLiteral("; built-in copy: ") +
                     QString::fromStdString(fallback.error) + QStringLiteral(").");
    return chosen;
}

#pragma once

// Version labels: a version text with its build in parentheses, unless the
// version already ends with "." and that build ("1.2" + 27 -> "1.2 (27)",
// "1.2.27" + 27 -> "1.2.27").

#include <QString>

#include <cstdint>

namespace platform {
class Bundle;
}

QString versionLabel(const QString& version, std::int64_t build);

// The running application's label from its information property list:
// "CFBundleShortVersionString" (else "0") and "CFBundleVersion" as a whole
// number (else 0). A missing bundle reads as both keys missing.
QString currentVersionLabel(const platform::Bundle* bundle);

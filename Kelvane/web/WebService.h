#pragma once

// The maker's web service: its base address is a setting of the build
// (KELVANE_WEB_SERVICE_URL), shared by the sensor-report upload and the score
// service.

#include <QString>
#include <QUrl>

#include <optional>

namespace WebService {

// The build's base address.
QUrl baseURL();

// The base address followed by the path (which begins with "/"); nothing when
// that does not make an absolute address with a host.
std::optional<QUrl> endpoint(const QUrl& base, const QString& path);

}  // namespace WebService

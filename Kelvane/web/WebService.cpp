/*
 * Forms the service's addresses: the build's base URL and, by joining text, absolute endpoints
 * checked for a host.
 */
#include "web/WebService.h"

namespace WebService {

QUrl baseURL()
{
    return QUrl(QStringLiteral(KELVANE_WEB_SERVICE_URL));
}

std::optional<QUrl> endpoint(const QUrl& base, const QString& path)
{
    if (!base.isValid()) {
        return std::nullopt;
    }
    QString text = base.toString(QUrl::FullyEncoded);
    // "a/" plus "/b" would give "a//b", so trailing slashes go first.
    while (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    const QUrl url(text + path, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

}  // namespace WebService

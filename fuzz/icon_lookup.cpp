// The App Store lookup's answer as the icon cache reads it: the address of
// the first result's artwork, or none. An address read is one the answer
// holds, never one made up, and the cache fetches only https (or http on
// loopback).

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "FuzzSupport.h"
#include "Theme/AppStoreIconCache.h"
#include "core/HttpURL.h"

using korvani::theme::AppStoreIconCache;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray answer(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QUrl url = AppStoreIconCache::artworkURL(answer);
    if (url.isEmpty()) return 0;

    QELT_FUZZ_CHECK(url.isValid(), "an invalid artwork address");
    const QJsonObject first = QJsonDocument::fromJson(answer).object().value(QStringLiteral("results")).toArray().first().toObject();
    bool held = false;
    for (const char* key : {"artworkUrl512", "artworkUrl100", "artworkUrl60"})
        held = held || QUrl(first.value(QLatin1String(key)).toString(), QUrl::StrictMode) == url;
    QELT_FUZZ_CHECK(held, "an artwork address the answer does not hold");
    if (AppStoreIconCache::isAllowedURL(url)) {
        const QString scheme = url.scheme().toLower();
        QELT_FUZZ_CHECK(scheme == QStringLiteral("https") ||
                            (scheme == QStringLiteral("http") && qelt::isLoopbackHost(url.host().toStdString())),
                        "an artwork address fetched over plain http from another host");
    }
    return 0;
}

/*
 * Fetches an app's icon in two transfers, first the lookup answer and then the artwork it names,
 * decodes it off the UI thread and hands it to everyone waiting for that bundle id. An id is in
 * the in-flight map from its first request until finish() takes it out, and later requests in that
 * time only join the list. Only a decoded image enters the memory map. The view asks the shared
 * cache when first shown, and again when its id changes after that, and paints the monogram while
 * it has no image.
 */
#include "Theme/AppStoreIconCache.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QSettings>

#include "Theme/AppMonogram.h"
#include "core/HttpURL.h"
#include "model/UserDefaults.h"

#include "Shared/OffUIThread.h"
#include "Theme/Palette.h"

namespace korvani::theme {

namespace {

const QString kDefaultLookupBase = QStringLiteral("https://itunes.apple.com");

}  // namespace

AppStoreIconCache& AppStoreIconCache::shared() {
    // Owned by the application: its network thread ends when the application
    // goes, not in a race with the process's exit.
    static QPointer<AppStoreIconCache> cache;
    // The pointer clears itself when the application deletes the cache, so this test never sees a
    // dangling one. The application object must exist before the first call, as it becomes the
    // parent.
    if (!cache) {
        cache = new AppStoreIconCache(QCoreApplication::instance());
        const QString base = QSettings(qelt::settingsOrganizationName(), qelt::settingsApplicationName())
                                 .value(QStringLiteral("appStoreLookupBaseURL"))
                                 .toString();
        if (const QUrl url(base); !base.isEmpty() && qelt::isLoopbackHost(url.host().toStdString()))
            cache->setLookupBaseURL(url);
    }
    return *cache;
}

AppStoreIconCache::AppStoreIconCache(QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)), m_base(kDefaultLookupBase) {
    // Never follow a redirect from https down to http.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

AppStoreIconCache::~AppStoreIconCache() = default;

// Nothing is checked here, because get() tests the address of each transfer. Fetches already past
// their lookup request are not affected.
void AppStoreIconCache::setLookupBaseURL(const QUrl& base) {
    m_base = base;
}

bool AppStoreIconCache::isAllowedURL(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("https")) return true;
    return scheme == QStringLiteral("http") && qelt::isLoopbackHost(url.host().toStdString());
}

QUrl AppStoreIconCache::lookupURL(const QUrl& base, const QString& key) {
    QUrl url = base;
    // Trailing slashes go first so that the join has exactly one: a path of "/x//" becomes
    // "/x/lookup", and an empty path "/lookup".
    QString path = url.path();
    while (path.endsWith(u'/')) path.chop(1);
    url.setPath(path + QStringLiteral("/lookup"));
    // Encoded by hand: every byte outside the unreserved set, so "&", "=",
    // "+" and "#" in an id cannot add query items or cut the address.
    url.setQuery(QStringLiteral("bundleId=") + QString::fromLatin1(QUrl::toPercentEncoding(key)), QUrl::StrictMode);
    url.setFragment({});
    return url;
}

QUrl AppStoreIconCache::artworkURL(const QByteArray& lookupAnswer) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(lookupAnswer, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
    const QJsonValue results = doc.object().value(QStringLiteral("results"));
    if (!results.isArray() || results.toArray().isEmpty()) return {};
    const QJsonValue first = results.toArray().first();
    if (!first.isObject()) return {};
    const QJsonObject entry = first.toObject();
    // Largest artwork first. The first key that holds a string decides: if its address is invalid
    // the answer is empty, and the smaller sizes are not tried.
    for (const char* key : {"artworkUrl512", "artworkUrl100", "artworkUrl60"}) {
        const QJsonValue v = entry.value(QLatin1String(key));
        if (v.isString()) {
            const QUrl url(v.toString(), QUrl::StrictMode);
            return url.isValid() ? url : QUrl();
        }
    }
    return {};
}

bool AppStoreIconCache::isCached(const QString& bundleId) const {
    return m_memory.count(bundleId.trimmed()) != 0;
}

bool AppStoreIconCache::isInFlight(const QString& bundleId) const {
    return m_inflight.count(bundleId.trimmed()) != 0;
}

void AppStoreIconCache::image(const QString& bundleId, QObject* context, Callback done) {
    const QString key = bundleId.trimmed();
    if (key.isEmpty()) {
        done(QImage());
        return;
    }
    if (const auto it = m_memory.find(key); it != m_memory.end()) {
        done(it->second);
        return;
    }
    // Only the request that creates the entry starts a fetch. The waiter is added before that, so
    // it is in the list whenever finish() runs.
    auto [it, fresh] = m_inflight.try_emplace(key);
    it->second.push_back(Waiter{context, std::move(done)});
    if (fresh) startFetch(key);
}

void AppStoreIconCache::get(const QUrl& url, qint64 cap, std::function<void(std::optional<QByteArray>)> then) {
    if (!isAllowedURL(url)) {
        // Answer later, as a network failure would: callers never re-enter.
        QMetaObject::invokeMethod(this, [then = std::move(then)] { then(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply* reply = m_network->get(request);
    // Shared by the two handlers below, so that the finished handler can tell a transfer cut for
    // its size from one that ended by itself.
    auto cut = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, cap, cut](qint64 received, qint64 total) {
        // The announced total is tested too, which stops an oversized transfer before its body
        // arrives. An unknown total is -1 and never exceeds the cap, so then the received count
        // decides. The flag is set before abort(), because abort() emits finished() and that
        // handler reads it.
        if (received > cap || total > cap) {
            *cut = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [reply, cut, then = std::move(then)] {
        reply->deleteLater();
        // The status code is not examined: a JSON body with an error status
        // still counts. Only a transfer that never got an answer fails.
        const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        // After redirects the reply's address may differ from the one asked for, so the final
        // address must pass the same rule before its body is used.
        if (*cut || !answered || !isAllowedURL(reply->url())) {
            then(std::nullopt);
            return;
        }
        then(reply->readAll());
    });
}

// Each failing step ends in finish() with a null image. Without that call the id would stay in
// flight, and later requests for it would join a list that nobody answers.
void AppStoreIconCache::startFetch(const QString& key) {
    get(lookupURL(m_base, key), kMaxLookupBytes, [this, key](std::optional<QByteArray> answer) {
        const QUrl art = answer ? artworkURL(*answer) : QUrl();
        if (art.isEmpty()) {
            finish(key, QImage());
            return;
        }
        get(art, kMaxImageBytes, [this, key](std::optional<QByteArray> bytes) {
            if (!bytes || bytes->isEmpty()) {
                finish(key, QImage());
                return;
            }
            shared::runOffUIThread(
                this, [data = *bytes] { return QImage::fromData(data); },
                [this, key](shared::WorkResult<QImage> image) { finish(key, image.value.value_or(QImage())); });
        });
    });
}

void AppStoreIconCache::finish(const QString& key, const QImage& image) {
    // The entry leaves the map before any callback runs. A callback may call image() for the same
    // id again: after a failure that starts a new fetch with its own list instead of growing the
    // one being walked here.
    auto node = m_inflight.extract(key);
    if (!image.isNull()) m_memory[key] = image;
    if (node.empty()) return;
    for (Waiter& w : node.mapped()) {
        if (w.context) w.done(image);
    }
}

// ---- AppStoreIconView ------------------------------------------------------

AppStoreIconView::AppStoreIconView(const QString& bundleId, const QString& name, int size, QWidget* parent)
    : QWidget(parent), m_bundleId(bundleId), m_name(name) {
    setFixedSize(size, size);
}

void AppStoreIconView::setApp(const QString& bundleId, const QString& name) {
    const bool idChanged = bundleId != m_bundleId;
    m_bundleId = bundleId;
    m_name = name;
    // Before the first show there is nothing to reload, as showEvent() will load whatever id is
    // set by then. A new name alone needs just a repaint.
    if (idChanged && m_loadedOnce) load();
    update();
}

void AppStoreIconView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_loadedOnce) load();
}

void AppStoreIconView::load() {
    m_loadedOnce = true;
    // Counted up before the request, since image() may answer before it returns. If id A was asked
    // as 1 and id B as 2, a late answer for A finds 2 in the member and is dropped.
    const quint64 generation = ++m_generation;
    AppStoreIconCache::shared().image(m_bundleId, this, [this, generation](const QImage& image) {
        if (generation != m_generation) return;
        m_image = image;
        update();
    });
}

void AppStoreIconView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF r(rect());
    if (m_image.isNull()) {
        paintMonogram(p, r, monogramLetter(m_name));
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipPath(tilePath(r, r.width() * kTileRadiusFactor));
    // Fill the square, aspect kept, the overflow cropped.
    QSizeF s = m_image.size();
    // A 200 by 100 image on a 50 by 50 tile grows to cover it as 100 by 50. Centred, it starts at
    // x = -25, and the clip path cuts 25 from each side.
    s.scale(r.size(), Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRectF(r.center() - QPointF(s.width() / 2, s.height() / 2), s), m_image);
}

}  // namespace korvani::theme

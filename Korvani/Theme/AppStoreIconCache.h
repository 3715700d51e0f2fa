#pragma once
// App icons from the App Store's public lookup service, kept in memory for
// the life of the process, and the view that shows one (or the app's
// monogram until it arrives).
//
// Thread contract: the cache is confined to the UI thread; network transfers
// run inside Qt's network stack and image decoding on a worker, so the UI
// thread never waits. Requests for one bundle id share one fetch; a failed
// fetch is not remembered, so the next request tries again.
//
// Safe form: the lookup base address must be https (plain http only to a
// loopback host, for tests), and so must the artwork address it names; the
// lookup answer and the image are size-capped and time-limited; the bundle id
// is percent-encoded into the query.

#include <functional>
#include <map>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class QNetworkAccessManager;
class QNetworkReply;

namespace korvani::theme {

class AppStoreIconCache final : public QObject {
    Q_OBJECT
public:
    // Largest lookup answer and artwork accepted; larger transfers are cut.
    static constexpr qint64 kMaxLookupBytes = 1 << 20;
    static constexpr qint64 kMaxImageBytes = 8 << 20;
    // Each transfer is given up after this long without finishing.
    static constexpr int kTransferTimeoutMs = 20000;

    // The process's one cache, made on first use. Its lookup base address is
    // the user setting "appStoreLookupBaseURL" when that names a loopback
    // host (a test machine's fake service), else Apple's.
    static AppStoreIconCache& shared();

    explicit AppStoreIconCache(QObject* parent = nullptr);
    ~AppStoreIconCache() override;
    Q_DISABLE_COPY_MOVE(AppStoreIconCache)

    // Scheme, host and port of the lookup service; "/lookup" is appended. An
    // address that breaks the safe form makes every fetch fail.
    void setLookupBaseURL(const QUrl& base);
    [[nodiscard]] QUrl lookupBaseURL() const { return m_base; }

    using Callback = std::function<void(const QImage&)>;
    // The icon of `bundleId` (trimmed): at once (before returning) when it is
    // in memory or the id is blank (a null image), else once its fetch ends.
    // `done` runs on the UI thread, only while `context` lives.
    void image(const QString& bundleId, QObject* context, Callback done);

    // Whether `bundleId` (trimmed) is in memory / being fetched.
    [[nodiscard]] bool isCached(const QString& bundleId) const;
    [[nodiscard]] bool isInFlight(const QString& bundleId) const;

    // Whether `url` may be fetched: https, or http to a loopback host.
    [[nodiscard]] static bool isAllowedURL(const QUrl& url);
    // The lookup address for a trimmed, non-empty id.
    [[nodiscard]] static QUrl lookupURL(const QUrl& base, const QString& key);
    // The artwork address named by a lookup answer, or an empty address.
    [[nodiscard]] static QUrl artworkURL(const QByteArray& lookupAnswer);

private:
    struct Waiter {
        QPointer<QObject> context;
        Callback done;
    };
    void startFetch(const QString& key);
    // GET `url` with the size cap; `then` gets the body, or nothing on a
    // transport failure, a cut transfer or a refused address.
    void get(const QUrl& url, qint64 cap, std::function<void(std::optional<QByteArray>)> then);
    void finish(const QString& key, const QImage& image);

    QNetworkAccessManager* m_network;
    QUrl m_base;
    std::map<QString, QImage> m_memory;
    std::map<QString, std::vector<Waiter>> m_inflight;
};

// An app's App Store icon in a size × size tile; the monogram of `name` until
// (or unless) the icon arrives. A change of bundle id keeps the old image
// until the new lookup answers.
class AppStoreIconView : public QWidget {
    Q_OBJECT
public:
    AppStoreIconView(const QString& bundleId, const QString& name, int size, QWidget* parent = nullptr);
    void setApp(const QString& bundleId, const QString& name);
    [[nodiscard]] bool hasImage() const { return !m_image.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void load();
    QString m_bundleId;
    QString m_name;
    QImage m_image;
    // Answers for an earlier bundle id are dropped.
    quint64 m_generation = 0;
    bool m_loadedOnce = false;
};

}  // namespace korvani::theme

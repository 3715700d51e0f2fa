// The icon cache against a fake lookup service on 127.0.0.1: one fetch per
// bundle id however many ask, no memory of failures, and the safe form.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <QBuffer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include "TestApp.h"
#include "Theme/AppStoreIconCache.h"

namespace korvani::theme {
namespace {

// A tiny HTTP/1.1 server: one answer per request, then the connection closes.
// `respond` turns the request target into status, headers and body.
class FakeLookupServer : public QObject {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray extraHeaders;
    };
    // Must be set before a request arrives, since calling an empty std::function throws. SetUp()
    // installs a default and tests replace it at will.
    std::function<Answer(const QString& target)> respond;
    // Request targets in order of arrival, noted before the answer is made, so a request counts
    // even when its answer is a failure.
    std::vector<QString> targets;

    FakeLookupServer() {
        // Port 0 lets the system pick a free port, which base() then reads back; test runs side by
        // side do not collide.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is drained.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // A request may come in pieces, so each socket gathers its bytes in a buffer of
                // its own until the headers are complete. The buffer is freed when the socket
                // disconnects.
                auto* buffer = new QByteArray;
                connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
                    delete buffer;
                    socket->deleteLater();
                });
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    // The blank line ends the headers. A GET has no body, so nothing more needs to
                    // be read before answering.
                    if (end < 0) return;
                    // "GET /lookup?bundleId=x HTTP/1.1" splits into three parts and the middle one
                    // is the target; value(1) gives an empty string for a malformed line instead
                    // of failing.
                    const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
                    const QString target = QString::fromLatin1(line.value(1));
                    buffer->clear();
                    targets.push_back(target);
                    const Answer a = respond(target);
                    QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nConnection: close\r\n";
                    // A test can claim a false length through extraHeaders. Adding the true one as
                    // well would send two that contradict each other.
                    if (!a.extraHeaders.contains("Content-Length"))
                        out += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
                    out += a.extraHeaders + "\r\n" + a.body;
                    socket->write(out);
                    // Qt sends the bytes still waiting before it closes, and the disconnected
                    // handler then cleans up.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    // Counts by prefix, so "/lookup" matches whatever query follows it.
    int count(const QString& prefix) const {
        return int(std::count_if(targets.begin(), targets.end(), [&](const QString& t) { return t.startsWith(prefix); }));
    }

private:
    QTcpServer m_server;
};

// A real, decodable image made in memory, so the tests need no file on disk.
QByteArray pngBytes() {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray lookupAnswer(const QString& art, const char* field = "artworkUrl512") {
    // Both values go in with one arg() call, so a percent sign inside the address is not taken for
    // a placeholder. The address is not escaped for JSON and must hold no quotes or backslashes.
    return QStringLiteral(R"({"resultCount":1,"results":[{"%1":"%2"}]})").arg(QLatin1String(field), art).toUtf8();
}

class IconCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        cache.setLookupBaseURL(QUrl(server.base()));
        server.respond = [this](const QString& target) -> FakeLookupServer::Answer {
            if (target.startsWith(QStringLiteral("/art/"))) return {200, pngBytes(), {}};
            return {200, lookupAnswer(server.base() + QStringLiteral("/art/icon.png")), {}};
        };
    }

    // Asks once and waits for the answer.
    QImage fetch(const QString& id) {
        // Declared ahead of the request because the callback may run before image() returns, as it
        // does for a cached icon.
        bool answered = false;
        QImage result;
        cache.image(id, &context, [&](const QImage& image) {
            answered = true;
            result = image;
        });
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. If
        // the wait fails, the result is a null image.
        EXPECT_TRUE(test::waitUntil([&] { return answered; }));
        return result;
    }

    // The application exists before any member's QObject.
    struct AppFirst {
        // Members are built in the order they are declared, so this one must stay above the
        // server, whose sockets need the application. Destruction runs the other way: context,
        // then cache, then server.
        AppFirst() { test::app(); }
    } appFirst;
    FakeLookupServer server;
    AppStoreIconCache cache;
    QObject context;
};

TEST_F(IconCacheTest, TenCallersShareOneLookupAndOneDownload) {
    // Five callers use the plain id and five the padded one. All ten ask before the event loop
    // turns, and the server answers from that loop, so none of them can find a finished icon.
    int answered = 0;
    std::vector<QImage> images;
    for (int i = 0; i < 10; ++i) {
        // Surrounding blanks name the same app.
        const QString id = i % 2 ? QStringLiteral("com.example.one") : QStringLiteral("  com.example.one\n");
        cache.image(id, &context, [&](const QImage& image) {
            ++answered;
            images.push_back(image);
        });
    }
    EXPECT_TRUE(cache.isInFlight(QStringLiteral("com.example.one")));
    ASSERT_TRUE(test::waitUntil([&] { return answered == 10; }));
    // One request of each kind proves the sharing; ten answers alone would also come from ten
    // separate downloads.
    EXPECT_EQ(server.count(QStringLiteral("/lookup")), 1);
    EXPECT_EQ(server.count(QStringLiteral("/art/")), 1);
    for (const QImage& image : images) {
        EXPECT_FALSE(image.isNull());
        EXPECT_EQ(image, images.front());
    }
    EXPECT_EQ(server.targets.front(), QStringLiteral("/lookup?bundleId=com.example.one"));

    // Later requests come from memory, answered before image() returns.
    bool immediate = false;
    // The flag is checked with no wait in between, so an answer that came later would fail here,
    // as would a null image.
    cache.image(QStringLiteral("com.example.one"), &context, [&](const QImage& image) { immediate = !image.isNull(); });
    EXPECT_TRUE(immediate);
    // Still the one lookup and the one download from before.
    EXPECT_EQ(server.targets.size(), 2u);
}

TEST_F(IconCacheTest, BlankIdAnswersNothingWithoutNetwork) {
    bool answered = false;
    // The flag turns true only for a null image, so one check covers both that the callback ran at
    // once and that it carried nothing.
    cache.image(QStringLiteral("  "), &context, [&](const QImage& image) { answered = image.isNull(); });
    EXPECT_TRUE(answered);
    EXPECT_TRUE(server.targets.empty());
}

TEST_F(IconCacheTest, BundleIdIsPercentEncodedIntoOneQueryItem) {
    // Each of these characters would damage a raw query: "&" would start a second item, "#" would
    // begin a fragment and "+" may be read as a blank. The é becomes its two UTF-8 bytes, C3 and
    // A9.
    fetch(QStringLiteral("a&b=c d#e+f/é"));
    ASSERT_EQ(server.count(QStringLiteral("/lookup")), 1);
    const QString target = server.targets.front();
    EXPECT_EQ(target, QStringLiteral("/lookup?bundleId=a%26b%3Dc%20d%23e%2Bf%2F%C3%A9"));
    // Parsing the target again shows the id did not split: an unescaped "&" would give two items.
    const QUrlQuery query(QUrl(target).query());
    EXPECT_EQ(query.queryItems().size(), 1);
}

TEST_F(IconCacheTest, ArtworkFieldPreference) {
    const QString art = server.base() + QStringLiteral("/art/x.png");
    struct Case {
        QByteArray answer;
        bool found;
    };
    // The first two hold a usable address under another field than 512. The rest fail at different
    // depths: a number for the address, an empty list, an object where the list belongs, an array
    // at the top, and text that is not JSON.
    const Case cases[] = {
        {lookupAnswer(art, "artworkUrl100"), true},
        {QStringLiteral(R"({"results":[{"artworkUrl512":512,"artworkUrl60":"%1"}]})").arg(art).toUtf8(), true},
        {R"({"results":[{"artworkUrl512":5}]})", false},
        {R"({"results":[]})", false},
        {R"({"results":{}})", false},
        {R"([1,2])", false},
        {"not json", false},
    };
    for (const Case& c : cases) EXPECT_EQ(AppStoreIconCache::artworkURL(c.answer).isEmpty(), !c.found) << c.answer.data();
    // The 60-pixel address is the one taken when 512 is no text.
    EXPECT_EQ(AppStoreIconCache::artworkURL(cases[1].answer), QUrl(art));
}

TEST_F(IconCacheTest, FailuresGiveNoImageAndAreNotRemembered) {
    // Copied into a local so that the answers below can capture it by value.
    const QString base = server.base();
    struct Case {
        const char* what;
        std::function<FakeLookupServer::Answer(const QString&)> respond;
    };
    const Case cases[] = {
        {"not json", [](const QString&) { return FakeLookupServer::Answer{200, "<html>", {}}; }},
        {"no results", [](const QString&) { return FakeLookupServer::Answer{200, R"({"results":[]})", {}}; }},
        {"http artwork off loopback",
         [](const QString&) { return FakeLookupServer::Answer{200, lookupAnswer(QStringLiteral("http://example.com/a.png")), {}}; }},
        {"artwork that is no image",
         [base](const QString& t) {
             if (t.startsWith(QStringLiteral("/art/"))) return FakeLookupServer::Answer{200, "GIF? no", {}};
             return FakeLookupServer::Answer{200, lookupAnswer(base + QStringLiteral("/art/a.png")), {}};
         }},
        {"huge artwork",
         [base](const QString& t) {
             // The body is a valid PNG, so only the declared length, far beyond what is sent, can
             // make this case fail.
             if (t.startsWith(QStringLiteral("/art/")))
                 return FakeLookupServer::Answer{200, pngBytes(), "Content-Length: 999999999\r\n"};
             return FakeLookupServer::Answer{200, lookupAnswer(base + QStringLiteral("/art/a.png")), {}};
         }},
        {"huge lookup answer",
         [](const QString&) { return FakeLookupServer::Answer{200, QByteArray(AppStoreIconCache::kMaxLookupBytes + 10, ' '), {}}; }},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the count of two below covers this case's two requests alone.
        // The id stays the same throughout, so a failure remembered from one case would show up in
        // the next as a missing lookup.
        server.targets.clear();
        server.respond = c.respond;
        EXPECT_TRUE(fetch(QStringLiteral("com.example.fail")).isNull()) << c.what;
        EXPECT_FALSE(cache.isCached(QStringLiteral("com.example.fail"))) << c.what;
        // An entry left in flight would make the next request wait on a download that has already
        // ended.
        EXPECT_FALSE(cache.isInFlight(QStringLiteral("com.example.fail"))) << c.what;
        // Asking again goes back to the network.
        fetch(QStringLiteral("com.example.fail"));
        EXPECT_EQ(server.count(QStringLiteral("/lookup")), 2) << c.what;
    }
}

TEST_F(IconCacheTest, ErrorStatusWithResultsIsStillUsed) {
    server.respond = [this](const QString& t) -> FakeLookupServer::Answer {
        if (t.startsWith(QStringLiteral("/art/"))) return {200, pngBytes(), {}};
        // Only the lookup carries the error status; its body is a normal result and the artwork
        // comes with 200. The cache is expected to judge the lookup by its body.
        return {404, lookupAnswer(server.base() + QStringLiteral("/art/b.png")), {}};
    };
    EXPECT_FALSE(fetch(QStringLiteral("com.example.status")).isNull());
}

TEST_F(IconCacheTest, OnlyHttpsOrLoopbackAddressesAreFetched) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // The scheme alone does not decide: plain http passes for the loopback names on any port, and
    // https fails when it has no host.
    const Case cases[] = {
        {"https://is1-ssl.mzstatic.com/image/a.png", true}, {"http://127.0.0.1:9/a.png", true},
        {"http://localhost/a.png", true},                  {"http://[::1]:8/a.png", true},
        {"http://example.com/a.png", false},               {"ftp://example.com/a.png", false},
        {"file:///etc/passwd", false},                     {"https:///nohost", false},
        {"data:image/png;base64,AAAA", false},
    };
    for (const Case& c : cases) EXPECT_EQ(AppStoreIconCache::isAllowedURL(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;

    // A lookup base off loopback over plain http is refused before any request.
    cache.setLookupBaseURL(QUrl(QStringLiteral("http://example.com")));
    EXPECT_TRUE(fetch(QStringLiteral("com.example.base")).isNull());
    EXPECT_TRUE(server.targets.empty());
}

TEST_F(IconCacheTest, ViewShowsMonogramUntilTheIconArrives) {
    AppStoreIconCache& shared = AppStoreIconCache::shared();
    // The shared cache outlives this test, so its address is kept and put back at the end. The
    // checks in between are EXPECTs, which do not return early, so a failed one cannot skip that.
    const QUrl previous = shared.lookupBaseURL();
    shared.setLookupBaseURL(QUrl(server.base()));
    {
        AppStoreIconView view(QStringLiteral("com.example.view"), QStringLiteral("Zeta"), 28);
        EXPECT_FALSE(view.hasImage());
        view.show();
        EXPECT_TRUE(test::waitUntil([&] { return view.hasImage(); }));
        // Another app with no icon: the old image stays until the answer, then
        // the monogram shows.
        server.respond = [](const QString&) { return FakeLookupServer::Answer{200, R"({"results":[]})", {}}; };
        // The new answer is in place before the app changes, so the lookup for the second id finds
        // no results. No events run before the next check, which is why the old image must still
        // be there.
        view.setApp(QStringLiteral("com.example.none"), QStringLiteral("Alpha"));
        EXPECT_TRUE(view.hasImage());
        EXPECT_TRUE(test::waitUntil([&] { return !view.hasImage(); }));
    }
    shared.setLookupBaseURL(previous);
}

}  // namespace
}  // namespace korvani::theme

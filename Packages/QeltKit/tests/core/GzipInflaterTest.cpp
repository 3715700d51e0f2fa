#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <sstream>

#include "core/GzipInflater.h"
#include "core/TSVParser.h"

using namespace qelt;

namespace {

using Kind = GzipError::Kind;

std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(QELT_TEST_DATA_DIR) + "/foundation/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string rawDeflate(std::string_view text, int level = Z_DEFAULT_COMPRESSION) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&zs, text.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

void putLE32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

struct MemberOptions {
    std::string extra = {};    // FEXTRA payload
    std::string name = {};     // FNAME (without its zero)
    std::string comment = {};  // FCOMMENT (without its zero)
    bool headerCrc = false;
    bool badTrailer = false;
};

std::string gzipMember(std::string_view text, const MemberOptions& o = {}) {
    std::string m = {'\x1f', '\x8b', '\x08', '\0', '\0', '\0', '\0', '\0', '\0', '\x03'};
    unsigned char flags = 0;
    if (!o.extra.empty()) {
        flags |= 0x04;
        m.push_back(static_cast<char>(o.extra.size() & 0xFF));
        m.push_back(static_cast<char>(o.extra.size() >> 8));
        m += o.extra;
    }
    if (!o.name.empty()) {
        flags |= 0x08;
        m += o.name;
        m.push_back('\0');
    }
    if (!o.comment.empty()) {
        flags |= 0x10;
        m += o.comment;
        m.push_back('\0');
    }
    if (o.headerCrc) {
        flags |= 0x02;
        m += "\xAB\xCD";
    }
    m[3] = static_cast<char>(flags);
    m += rawDeflate(text);
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                                                      static_cast<uInt>(text.size())));
    putLE32(m, o.badTrailer ? crc ^ 0xFFFFFFFFu : crc);
    putLE32(m, o.badTrailer ? 7u : static_cast<std::uint32_t>(text.size()));
    return m;
}

Kind errorKind(std::string_view body) {
    try {
        (void)GzipInflater::inflate(body);
    } catch (const GzipError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no GzipError for a body of " << body.size() << " bytes";
    return Kind::empty;
}

const std::string kReport = "Provider\tUnits\nAPPLE\t3\nAPPLE\t1,200\n";
// A body with no tab early, so only real decoding can produce it.
const std::string kLongText = [] {
    std::string s = "Some report text without a tab near the start, numbered lines follow.\n";
    for (int i = 0; i < 2000; ++i) s += "line " + std::to_string(i) + "\tvalue\n";
    return s;
}();

}  // namespace

TEST(GzipInflaterTest, RealGzipFileWithFileName) {
    const std::string text = GzipInflater::inflate(readFixture("sales_day.tsv.gz"));
    EXPECT_EQ(text, readFixture("sales_day.tsv"));
    const auto rows = TSVParser::parse(text);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(TSVParser::toInt(TSVParser::field(rows[0], "Units")), 1203);
}

TEST(GzipInflaterTest, HeaderFieldsAreSkipped) {
    const MemberOptions variants[] = {
        {},
        {.name = "report.txt"},
        {.extra = std::string("AB\x02\0xy", 6)},
        {.extra = std::string(300, '\0')},  // XLEN above one byte
        {.comment = "made by a test"},
        {.headerCrc = true},
        {.extra = "EX", .name = "n.txt", .comment = "c", .headerCrc = true},
        {.badTrailer = true},  // the trailer is never checked
    };
    for (const auto& v : variants) {
        EXPECT_EQ(GzipInflater::inflate(gzipMember(kLongText, v)), kLongText)
            << "extra " << v.extra.size() << " name '" << v.name << "' comment '" << v.comment << "'";
    }
}

TEST(GzipInflaterTest, PlainReportTextPassesThroughUntouched) {
    EXPECT_EQ(GzipInflater::inflate(kReport), kReport);
    for (std::string text : {"Event Date,App\nx", "App Name and more", "Provider", "no header at all\tbut a tab"}) {
        EXPECT_EQ(GzipInflater::gunzip(text), text);
    }
    // A tab beyond the first 64 bytes does not count, but a text start does.
    std::string lateTab = std::string(70, 'x') + "\tabc";
    EXPECT_EQ(errorKind(lateTab), Kind::inflateFailed);
    // The 64-byte prefix may cut a multi-byte character; that is still text.
    std::string cut = "Provider" + std::string(55, ' ') + "\xE2\x80\x94\tmore";
    ASSERT_GT(cut.size(), 64u);
    EXPECT_EQ(GzipInflater::inflate(cut), cut);
}

TEST(GzipInflaterTest, RawDeflateWithoutHeaderDecodes) {
    EXPECT_EQ(GzipInflater::inflate(rawDeflate(kLongText)), kLongText);
    EXPECT_EQ(GzipInflater::inflateRaw(rawDeflate(kLongText, 0)), kLongText);  // stored blocks
}

TEST(GzipInflaterTest, LargeOutputIsDecodedInFull) {
    // Far more than 8 x the compressed size: must not be cut short.
    std::string big;
    for (int i = 0; i < 200000; ++i) big += "APPLE\tUS\t1\t0.70\n";
    const std::string member = gzipMember(big);
    ASSERT_GT(big.size(), 8 * std::max<std::size_t>(member.size(), 8192));
    EXPECT_EQ(GzipInflater::inflate(member), big);
}

TEST(GzipInflaterTest, OnlyTheFirstMemberIsDecoded) {
    const std::string two = gzipMember("first member\tA\n") + gzipMember("second member\tB\n");
    EXPECT_EQ(GzipInflater::inflate(two), "first member\tA\n");
}

TEST(GzipInflaterTest, CutOffBodiesAreErrorsNeverPartialText) {
    const std::string member = gzipMember(kLongText);
    // Every cut inside the DEFLATE data or the trailer is an error.
    for (std::size_t len = 11; len < member.size(); len += (len < 40 || len + 16 > member.size()) ? 1 : 37) {
        const std::string_view body(member.data(), len);
        try {
            const std::string text = GzipInflater::inflate(body);
            ADD_FAILURE() << "cut at " << len << " of " << member.size() << " gave " << text.size() << " bytes";
        } catch (const GzipError& e) {
            EXPECT_TRUE(e.kind() == Kind::inflateFailed || e.kind() == Kind::invalidHeader) << len;
        }
    }
    // Bare DEFLATE cut short, or followed by stray bytes.
    const std::string raw = rawDeflate(kLongText);
    EXPECT_EQ(errorKind(std::string_view(raw).substr(0, raw.size() - 1)), Kind::inflateFailed);
    EXPECT_EQ(errorKind(std::string_view(raw).substr(0, raw.size() / 2)), Kind::inflateFailed);
    EXPECT_EQ(errorKind(raw + "junk"), Kind::inflateFailed);
}

TEST(GzipInflaterTest, CorruptOrForeignBodiesFail) {
    std::string corrupt = gzipMember(kLongText);
    corrupt[20] = static_cast<char>(corrupt[20] ^ 0x5A);
    corrupt[21] = static_cast<char>(corrupt[21] ^ 0xA5);
    EXPECT_EQ(errorKind(corrupt), Kind::inflateFailed);

    // Neither text, gzip nor DEFLATE: an error, with the decoder's description.
    const std::string foreign("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    try {
        (void)GzipInflater::inflate(foreign);
        FAIL() << "no error";
    } catch (const GzipError& e) {
        EXPECT_EQ(e.kind(), Kind::inflateFailed);
        EXPECT_STREQ(e.what(), "Failed to inflate gzip data.");
    }
    // An HTML error page is not a report.
    EXPECT_EQ(errorKind("<html><body>Service Unavailable</body></html>"), Kind::inflateFailed);
    // Decoded bytes that are not UTF-8 text.
    EXPECT_EQ(errorKind(gzipMember("Provider\t\xFF\xFE bad\n")), Kind::inflateFailed);
    EXPECT_THROW((void)GzipInflater::inflate(std::string("Provider\t\xC3\x28")), GzipError);
    // An empty file compresses to a member that decodes to nothing.
    EXPECT_EQ(errorKind(gzipMember("")), Kind::inflateFailed);
}

TEST(GzipInflaterTest, HeaderErrors) {
    EXPECT_EQ(errorKind(""), Kind::empty);
    try {
        (void)GzipInflater::inflate("");
    } catch (const GzipError& e) {
        EXPECT_STREQ(e.what(), "Empty gzip payload.");
        EXPECT_EQ(e, GzipError(Kind::empty));
    }
    const std::string header("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
    EXPECT_EQ(errorKind(header), Kind::invalidHeader);
    EXPECT_EQ(errorKind(header.substr(0, 2)), Kind::invalidHeader);
    std::string extra = header;
    extra[3] = 0x04;
    EXPECT_EQ(errorKind(extra + "\x05\0"), Kind::invalidHeader);  // FEXTRA and 12 bytes
    EXPECT_EQ(errorKind(extra + std::string("\xFF\xFF", 2) + "tiny"), Kind::invalidHeader);  // XLEN past the end
    std::string named = header;
    named[3] = 0x08;
    EXPECT_EQ(errorKind(named + "a name that never ends................"), Kind::invalidHeader);
    // Header and trailer but no DEFLATE data between them.
    EXPECT_EQ(errorKind(header + std::string(8, '\0')), Kind::invalidHeader);
    try {
        (void)GzipInflater::inflate(header);
    } catch (const GzipError& e) {
        EXPECT_STREQ(e.what(), "Invalid gzip header.");
    }
}

TEST(GzipInflaterTest, ArbitraryBytesNeverCrash) {
    std::uint32_t seed = 99;
    const std::string member = gzipMember(kLongText);
    for (int round = 0; round < 300; ++round) {
        std::string body = member;
        for (int flips = 0; flips < 3; ++flips) {
            seed = seed * 1664525u + 1013904223u;
            body[10 + (seed >> 8) % (body.size() - 10)] = static_cast<char>(seed >> 24);
        }
        try {
            const std::string text = GzipInflater::inflate(body);
            EXPECT_FALSE(text.empty());
        } catch (const GzipError&) {
        }
    }
}

/*
 * Parses ISO times into a fixed clock and runs SQL fixtures against a temporary warehouse built on
 * that clock. The fixture and the warehouse share the clock, so setNow acts without rebuilding
 * anything. sqlFile only loads text and hands it to sql, which does the writing.
 */
#include "support/QueryFixture.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qelt {

namespace {

// All `len` characters must be consumed, so "1x" or " 5" throws. The caller must make sure that
// the range lies inside the text.
int number(std::string_view text, std::size_t pos, std::size_t len) {
    int value = 0;
    const char* first = text.data() + pos;
    const auto res = std::from_chars(first, first + len, value);
    if (res.ec != std::errc{} || res.ptr != first + len) {
        throw std::invalid_argument("Not a time text: " + std::string(text));
    }
    return value;
}

}  // namespace

Clock::TimePoint QueryFixture::parseIso(std::string_view text) {
    using namespace std::chrono;
    const bool dayOnly = text.size() == 10;
    // The length is tested first, which keeps the index reads here and below within the text.
    if (!dayOnly && (text.size() != 20 || text[10] != 'T' || text[19] != 'Z')) {
        throw std::invalid_argument("Not a time text: " + std::string(text));
    }
    if (text[4] != '-' || text[7] != '-') throw std::invalid_argument("Not a time text: " + std::string(text));
    const year_month_day ymd{year{number(text, 0, 4)}, month{static_cast<unsigned>(number(text, 5, 2))},
                             day{static_cast<unsigned>(number(text, 8, 2))}};
    // Catches days that parse but do not exist, such as 2024-02-30.
    if (!ymd.ok()) throw std::invalid_argument("Not a date: " + std::string(text));
    // Adding zero seconds changes the type from whole days to seconds, without which the hours and
    // minutes could not be added.
    auto t = sys_days{ymd} + seconds{0};
    if (!dayOnly) {
        t += hours{number(text, 11, 2)} + minutes{number(text, 14, 2)} + seconds{number(text, 17, 2)};
    }
    return time_point_cast<Clock::TimePoint::duration>(t);
}

// The clock must be declared before the warehouse in the class, because members are initialised in
// that order and the warehouse is built from the clock.
QueryFixture::QueryFixture(std::string_view nowIso)
    : m_clock(std::make_shared<FixedClock>(parseIso(nowIso))), m_temp(std::make_unique<TempWarehouse>(m_clock)) {}

QueryFixture::~QueryFixture() = default;

void QueryFixture::setNow(std::string_view nowIso) { m_clock->set(parseIso(nowIso)); }

void QueryFixture::sql(std::string_view statements) {
    warehouse().write([&](Db& db) { db.exec(statements); });
}

void QueryFixture::sqlFile(const std::filesystem::path& file) {
    const auto path = file.is_relative() ? std::filesystem::path(QELT_TEST_DATA_DIR) / file : file;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read the SQL fixture " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    sql(text.str());
}

}  // namespace qelt

// counsel-demogen: writes a whole demo counselling round (masters, seat matrix, candidates,
// users and the control row) as an SQL script for the mariadb client, and optionally the
// candidates' photos. The same arguments always give the same candidates, seats and photos
// (only the password hashes differ, by their random salts).

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Upper bound for --candidates, checked by boundedInt in main. Application numbers are 100001 plus
// the candidate index, and exam registration serials stay distinct for every index below this
// bound.
constexpr int kMaxCandidates = 900000; // application numbers have six digits
// Upper bound for --seats-rows. When the synthetic colleges alone cannot reach the requested
// count, buildCatalogue adds synthetic branches.
constexpr int kMaxSeatRows = 2000000;
// Insert closes its statement and opens a new INSERT after this many rows. For example, 2500 rows
// become statements of 1000, 1000 and 500 rows.
constexpr int kRowsPerStatement = 1000;
// Every synthetic college and branch, every seat allotment and every counselling record uses
// kProgramme. kSecondProgramme goes only to a few base colleges and to the candidates whose traits
// pick it.
const std::string kProgramme = "BTECH";
const std::string kSecondProgramme = "MCA";
// Written as the counselling type of the control row and of every counselling record.
const std::string kCounType = "GEN";

// Appends text as a MariaDB string literal. Line breaks are escaped as well, so a value never
// spans lines and a script reader may split statements at a line-final ";".
void sqlQuote(std::string& out, std::string_view text)
{
    out += '\'';
    for (const char c : text) {
        switch (c) {
        // A single quote is doubled, the plain SQL form, which is read the same way whatever the
        // server's backslash mode.
        case '\'':
            out += "''";
            break;
        // The backslash escapes below are only read as escapes while NO_BACKSLASH_ESCAPES is off,
        // which writeHeader sets for the session.
        case '\\':
            out += "\\\\";
            break;
        case '\0':
            out += "\\0";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        // Byte 0x1A gets MariaDB's \Z escape, like the other control bytes above.
        case '\x1a':
            out += "\\Z";
            break;
        default:
            out += c;
            break;
        }
    }
    out += '\'';
}

// Writes decimal digits with no locale and no allocation. 24 characters hold the longest long
// long, which is 20 characters with its sign.
void appendNumber(std::string& out, long long value)
{
    char digits[24];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
    out.append(digits, result.ptr);
}

// Pads with zeros on the left up to width and never truncates: zeroPadded(7, 3) gives "007", while
// zeroPadded(1234, 2) gives "1234".
std::string zeroPadded(long long value, int width)
{
    std::string digits;
    appendNumber(digits, value);
    if (int(digits.size()) < width)
        digits.insert(0, size_t(width - int(digits.size())), '0');
    return digits;
}

// The script goes to stdout in large pieces; a full round is a few hundred megabytes.
class Script {
public:
    Script() = default;
    // The destructor flushes whatever is left, so the last statements reach stdout when main
    // returns. Each Insert lives inside a write function, so it has already closed its statement
    // by then.
    ~Script() { flush(); }
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    // Row and Insert append straight into this buffer. After writing through it, callers go
    // through line or flushIfFull so the buffer does not grow without bound.
    std::string& buffer() { return m_buffer; }
    void line(std::string_view text)
    {
        m_buffer += text;
        m_buffer += '\n';
        flushIfFull();
    }
    // A flush at the chunk size may cut a statement in two across writes. stdout still receives
    // every byte in order.
    void flushIfFull()
    {
        if (m_buffer.size() >= kChunk)
            flush();
    }
    void flush()
    {
        // A short write ends the program with status 1 and a message, so a truncated script is not
        // passed on as complete.
        if (!m_buffer.empty() && std::fwrite(m_buffer.data(), 1, m_buffer.size(), stdout) != m_buffer.size()) {
            std::fputs("counsel-demogen: cannot write the script\n", stderr);
            std::exit(1);
        }
        m_buffer.clear();
        // Flushing stdout after each chunk passes the bytes on at once, rather than leaving them
        // in the C library's buffer.
        std::fflush(stdout);
    }

private:
    // One mebibyte per write.
    static constexpr size_t kChunk = size_t(1) << 20;
    std::string m_buffer;
};

// The values of one row of a multi-row insert.
class Row {
public:
    // A Row holds a reference to the statement text it writes into, so it must not outlive that
    // buffer. Insert::add makes one per row.
    explicit Row(std::string& out)
        : m_out(out)
    {
    }
    Row& text(std::string_view value)
    {
        separate();
        sqlQuote(m_out, value);
        return *this;
    }
    // Empty text becomes NULL, so a missing phone or e-mail is stored as NULL, not as ''.
    Row& textOrNull(std::string_view value) { return value.empty() ? null() : text(value); }
    Row& number(long long value)
    {
        separate();
        appendNumber(m_out, value);
        return *this;
    }
    // Writes value / 100 with two decimal places: 4117 gives "41.17" and 11200000 gives
    // "112000.00". Callers therefore pass amounts already multiplied by 100.
    Row& hundredths(long long value)
    {
        separate();
        appendNumber(m_out, value / 100);
        m_out += '.';
        m_out += zeroPadded(value % 100, 2);
        return *this;
    }
    Row& null()
    {
        separate();
        m_out += "NULL";
        return *this;
    }
    Row& now()
    {
        separate();
        m_out += "now()";
        return *this;
    }
    // Flags are stored as 'T' when set and as NULL otherwise, never as 'F'.
    Row& flag(bool set) { return set ? text("T") : null(); }

private:
    // Puts a comma before every value but the first of the row.
    void separate()
    {
        if (!m_first)
            m_out += ',';
        m_first = false;
    }

    std::string& m_out;
    bool m_first = true;
};

// Rows of one table, written as multi-row inserts of kRowsPerStatement rows: large enough to
// load half a million candidates quickly, small enough for the server's packet limit.
class Insert {
public:
    // Nothing is written for the table until the first add.
    Insert(Script& script, std::string table, std::string columns)
        : m_script(script)
        , m_table(std::move(table))
        , m_columns(std::move(columns))
    {
    }
    // The destructor ends an open statement, so an Insert going out of scope after its last add is
    // what terminates the final INSERT with ";".
    ~Insert() { finish(); }
    Insert(const Insert&) = delete;
    Insert& operator=(const Insert&) = delete;

    template <typename Fill>
    void add(Fill&& fill)
    {
        std::string& out = m_script.buffer();
        // The first row of each statement opens it with the table and its column list. Later rows
        // continue the VALUES list after a comma.
        if (m_rows == 0) {
            out += "INSERT INTO ";
            out += m_table;
            out += " (";
            out += m_columns;
            out += ") VALUES\n(";
        } else {
            out += ",\n(";
        }
        Row row(out);
        // fill must add exactly as many values as the column list names; nothing here counts them.
        fill(row);
        out += ')';
        // Reaching kRowsPerStatement closes the statement, so the next add opens a fresh INSERT.
        if (++m_rows == kRowsPerStatement)
            finish();
        m_script.flushIfFull();
    }
    void finish()
    {
        // A table with no rows gets no INSERT at all, not even an empty one.
        if (m_rows == 0)
            return;
        m_script.buffer() += ";\n";
        m_rows = 0;
    }

private:
    Script& m_script;
    std::string m_table;
    std::string m_columns;
    int m_rows = 0;
};

// Scrambles a 64-bit value by adding a constant, then running two rounds of xor-shift and
// multiply, then a final xor-shift. Rng uses it as its generator, and collectFees and writePhoto
// use it directly for per-candidate choices without one.
std::uint64_t mix(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A small deterministic generator whose nth value is mix of a counter started at mix(seed). The
// same seed always yields the same sequence, which is what makes every candidate, seat and photo
// reproducible from the arguments.
class Rng {
public:
    explicit Rng(std::uint64_t seed)
        : m_state(mix(seed))
    {
    }
    std::uint64_t next() { return mix(m_state++); }
    // Returns a value from 0 to bound - 1; bound must be positive.
    int below(int bound) { return int(next() % std::uint64_t(bound)); }
    // Both ends are included: between(1, 3) yields 1, 2 or 3.
    int between(int low, int high) { return low + below(high - low + 1); }
    template <typename T, size_t N>
    const T& pick(const std::array<T, N>& items)
    {
        // Picks an entry by index and uses up one draw, exactly like below.
        return items[size_t(below(int(N)))];
    }

private:
    std::uint64_t m_state;
};

// ---------------------------------------------------------------------------------------------
// Masters

struct Category {
    const char* code;
    const char* description;
    int order;
    const char* altCategory;
    // feeMark is written to mascategory as frvltfee in rupees. scaleSeats leaves out categories
    // whose feeMark is 0.
    int feeMark;
    // seats of a college and branch per reservation before any scaling: base and spread
    int seatsG;
    // A G row draws seatsG plus 0 to spreadG seats; an H row does the same with seatsH and spreadH
    // (see buildSeatMatrix).
    int spreadG;
    int seatsH;
    int spreadH;
    // percentage of the GM fee that a seat of this category pays
    int feePercent;
};

// The position of each entry matters: traitsOf refers to entries 0, 4, 5 and 6, and payableFee to
// entry 1. Reordering this table changes which categories candidates get and what scholarship
// holders pay.
constexpr std::array kCategories = {
    Category{"GM", "General Merit", 1, "GM", 1000, 18, 14, 6, 5, 100},
    Category{"SC", "Scholarship", 2, "SC", 500, 2, 2, 1, 1, 50},
    Category{"IN", "Inclusivity", 3, "IN", 500, 1, 1, 0, 1, 50},
    Category{"SS", "Surrendered Seats", 9, "SS", 0, 0, 1, 0, 0, 100},
    Category{"SCG", "Scheduled Caste Group", 4, "SCG", 250, 3, 3, 1, 1, 25},
    Category{"STG", "Scheduled Tribe Group", 5, "STG", 250, 1, 2, 0, 1, 25},
    Category{"OBC", "Other Backward Classes", 6, "OBC", 750, 6, 5, 2, 2, 100},
};

struct Bank {
    const char* code;
    const char* name;
};

// The last entry stands for UPI: instrumentsOf gives it to every UPI instrument and draws the
// other banks from the entries before it, so it has to stay last.
constexpr std::array kBanks = {
    Bank{"SBIN", "State Bank of India"},    Bank{"CNRB", "Canara Bank"},
    Bank{"UBIN", "Union Bank of India"},    Bank{"BARB", "Bank of Baroda"},
    Bank{"PUNB", "Punjab National Bank"},   Bank{"HDFC", "HDFC Bank"},
    Bank{"ICIC", "ICICI Bank"},             Bank{"UTIB", "Axis Bank"},
    Bank{"KARB", "Karnataka Bank"},         Bank{"KVBL", "Karur Vysya Bank"},
    Bank{"IDIB", "Indian Bank"},            Bank{"CBIN", "Central Bank of India"},
    Bank{"KKBK", "Kotak Mahindra Bank"},    Bank{"FDRL", "Federal Bank"},
    Bank{"UPI", "UPI"},
};

struct Branch {
    std::string programme;
    std::string code;
    std::string name;
    int order;
    // feeOf adds a premium to the tuition of these branches.
    bool premium; // the branches in demand cost more
};

const std::vector<Branch> kBranches = {
    {kProgramme, "CS", "Computer Science and Engineering", 1, true},
    {kProgramme, "IS", "Information Science and Engineering", 2, true},
    {kProgramme, "AI", "Artificial Intelligence and Machine Learning", 3, true},
    {kProgramme, "EC", "Electronics and Communication Engineering", 4, false},
    {kProgramme, "EE", "Electrical and Electronics Engineering", 5, false},
    {kProgramme, "ME", "Mechanical Engineering", 6, false},
    {kProgramme, "CV", "Civil Engineering", 7, false},
    {kSecondProgramme, "MC", "Master of Computer Applications", 1, false},
    {kSecondProgramme, "MD", "Master of Computer Applications (Data Science)", 2, true},
};

struct Offer {
    std::string programme;
    std::string branch;
    // A second-shift offer gets its own seat-matrix rows at half the seats. It gets no fee rows,
    // no allotments and no option entries.
    bool secondShift = false;
};

struct College {
    std::string code;
    std::string name;
    std::string town;
    std::string shortName;
    // Constituent colleges have lower fees in feeOf and half as many seats again in
    // buildSeatMatrix.
    bool constituent = false;
    std::vector<Offer> offers;
};

// The fixed colleges, in the order their master rows and seat-matrix rows are written. The btech
// helper builds only first-programme offers, so the second-programme offers are appended
// afterwards.
std::vector<College> baseColleges()
{
    auto btech = [](std::initializer_list<const char*> codes, std::initializer_list<const char*> secondShift = {}) {
        std::vector<Offer> offers;
        for (const char* code : codes)
            offers.push_back({kProgramme, code, false});
        for (const char* code : secondShift)
            offers.push_back({kProgramme, code, true});
        return offers;
    };
    std::vector<College> colleges = {
        {"5001", "University College of Engineering, Orlev", "Orlev", "UCE Orlev", true,
         btech({"CS", "IS", "AI", "EC", "EE", "ME", "CV"}, {"CS", "EC"})},
        {"5002", "University College of Engineering, Daravuved", "Daravuved", "UCE Daravuved", true,
         btech({"CS", "IS", "EC", "EE", "ME", "CV"}, {"CS"})},
        {"5101", "Kelmora Institute of Technology", "Kelmora", "KIT Kelmora", false,
         btech({"CS", "IS", "AI", "EC", "ME"})},
        {"5102", "Vantipur College of Engineering", "Vantipur", "VCE Vantipur", false,
         btech({"CS", "EC", "EE", "ME", "CV"})},
        {"5103", "Sarneli Institute of Engineering and Technology", "Sarneli", "SIET Sarneli", false,
         btech({"CS", "IS", "AI", "EC"})},
        {"5104", "Hodrav Engineering College", "Hodrav", "HEC Hodrav", false, btech({"CS", "EC", "ME", "CV"})},
        {"5105", "Tumbani Institute of Technology", "Tumbani", "TIT Tumbani", false,
         btech({"CS", "AI", "IS", "EC", "EE"})},
        {"5106", "Belvar College of Engineering and Management", "Belvar", "BCEM Belvar", false,
         btech({"CS", "EC", "ME"})},
    };
    // Indices 0, 1 and 4 are the first, second and fifth colleges listed above.
    colleges[0].offers.push_back({kSecondProgramme, "MC"});
    colleges[0].offers.push_back({kSecondProgramme, "MD"});
    colleges[1].offers.push_back({kSecondProgramme, "MC"});
    colleges[4].offers.push_back({kSecondProgramme, "MC"});
    return colleges;
}

// A synthetic college takes its town from this table by code modulo its size: code 6001 gives 6001
// % 12 = 1, the second town.
constexpr std::array kTowns = {"Orlev",   "Daravuved", "Kelmora", "Vantipur", "Sarneli", "Hodrav",
                               "Tumbani", "Belvar",    "Ishanpur", "Marikal", "Sevanthi", "Koraput"};

// Each offer has a G and an H row per category, so seven categories give 14 seat-matrix rows.
int offerRowCount()
{
    return int(kCategories.size()) * 2;
}

// The demo's colleges, grown by synthetic ones (and, past the college codes, synthetic
// branches) until the seat matrix has at least minRows rows.
struct Catalogue {
    std::vector<College> colleges;
    std::vector<Branch> branches;
};

// Rows are counted over the same offers that buildSeatMatrix walks, so the matrix ends with at
// least minRows rows. The base colleges hold 46 offers, which is 644 rows. For minRows 1000,
// colleges 6001 to 6004 are added at 98 rows each, ending at 1036.
Catalogue buildCatalogue(int minRows)
{
    Catalogue catalogue{baseColleges(), kBranches};
    int rows = 0;
    for (const College& college : catalogue.colleges)
        rows += int(college.offers.size()) * offerRowCount();

    const std::array btechBranches = {"CS", "IS", "AI", "EC", "EE", "ME", "CV"};
    const size_t firstSynthetic = catalogue.colleges.size();
    // Synthetic college codes stop at 9999, so at most 3999 colleges are added. With the base ones
    // that is about 392,000 rows.
    for (int code = 6001; rows < minRows && code <= 9999; ++code) {
        College college;
        college.code = std::to_string(code);
        const std::string town = kTowns[size_t(code) % kTowns.size()];
        college.name = "Demo Institute of Technology " + college.code + ", " + town;
        college.town = town;
        college.shortName = "DIT " + college.code;
        for (const char* branch : btechBranches)
            college.offers.push_back({kProgramme, branch});
        rows += int(college.offers.size()) * offerRowCount();
        catalogue.colleges.push_back(std::move(college));
    }
    // Past that, each new branch (X001, X002 and so on) is offered by the synthetic colleges in
    // turn at 14 rows apiece. Adding stops part-way through a branch as soon as minRows is
    // reached.
    for (int extra = 1; rows < minRows; ++extra) {
        const std::string code = "X" + zeroPadded(extra, 3);
        catalogue.branches.push_back({kProgramme, code, "Demo Branch " + code, 100 + extra, false});
        // Starting at firstSynthetic leaves the base colleges' offers exactly as listed.
        for (size_t i = firstSynthetic; i < catalogue.colleges.size() && rows < minRows; ++i) {
            catalogue.colleges[i].offers.push_back({kProgramme, code});
            rows += offerRowCount();
        }
    }
    return catalogue;
}

// A linear search by code alone; it returns nullptr when no branch has the code.
const Branch* findBranch(const Catalogue& catalogue, const std::string& code)
{
    for (const Branch& branch : catalogue.branches) {
        if (branch.code == code)
            return &branch;
    }
    return nullptr;
}

// The tuition depends on programme, constituent status and premium, and is then scaled by the
// category's feePercent. For example, a non-constituent premium first-programme seat is 98000 +
// 14000 = 112000, and at 25% that is 28000.
long long feeOf(const College& college, const Branch& branch, const Category& category)
{
    long long fee = branch.programme == kSecondProgramme ? (college.constituent ? 42000 : 68000)
                                                         : (college.constituent ? 48000 : 98000);
    if (branch.premium)
        fee += college.constituent ? 6000 : 14000;
    // Dividing by 100 and multiplying back drops any part below a whole hundred rupees.
    return fee * category.feePercent / 100 / 100 * 100;
}

// One seat-matrix row. Its pointers refer into the Catalogue and kCategories, so the catalogue
// must outlive the rows. allotted counts the seats that planRound takes.
struct SeatRow {
    const College* college;
    const Branch* branch;
    const Category* category;
    char reserve;
    bool secondShift;
    int total;
    int allotted = 0;
};

// Rows come out college by college, offer by offer, category in table order, G before H. Each row
// seeds its own Rng from its serial, so a row's seat count depends only on its place in this walk.
std::vector<SeatRow> buildSeatMatrix(const Catalogue& catalogue)
{
    std::vector<SeatRow> rows;
    std::uint64_t serial = 0;
    for (const College& college : catalogue.colleges) {
        for (const Offer& offer : college.offers) {
            const Branch* branch = findBranch(catalogue, offer.branch);
            for (const Category& category : kCategories) {
                for (const char reserve : {'G', 'H'}) {
                    Rng rng(0x5ea7 + serial++);
                    // Example: a GM G row draws 18 to 32 seats. A draw of 27 at a constituent
                    // college becomes 27 + 13 = 40, and 20 in that college's second shift.
                    int seats = reserve == 'G' ? category.seatsG + rng.below(category.spreadG + 1)
                                               : category.seatsH + rng.below(category.spreadH + 1);
                    if (college.constituent)
                        seats += seats / 2;
                    // Halving comes after the constituent increase, so it works on the increased
                    // count.
                    if (offer.secondShift)
                        seats /= 2;
                    rows.push_back({&college, branch, &category, reserve, offer.secondShift, seats});
                }
            }
        }
    }
    return rows;
}

// ---------------------------------------------------------------------------------------------
// Candidates

struct Name {
    const char* text;
    const char* ascii; // for the e-mail address
};

// The ascii spelling builds e-mail addresses and initials. The array sizes are part of their
// types, so adding a name also means changing the count.
constexpr std::array<Name, 36> kMaleNames = {{
    {"Aarav", "aarav"},     {"Aditya", "aditya"},   {"Akash", "akash"},     {"Arjun", "arjun"},
    {"Bharath", "bharath"}, {"Chetan", "chetan"},   {"Darshan", "darshan"}, {"Deepak", "deepak"},
    {"Ganesh", "ganesh"},   {"Harish", "harish"},   {"Karthik", "karthik"}, {"Kiran", "kiran"},
    {"Manoj", "manoj"},     {"Mohan", "mohan"},     {"Naveen", "naveen"},   {"Nikhil", "nikhil"},
    {"Pradeep", "pradeep"}, {"Prakash", "prakash"}, {"Rahul", "rahul"},     {"Rajesh", "rajesh"},
    {"Rakesh", "rakesh"},   {"Ravi", "ravi"},       {"Rohan", "rohan"},     {"Sachin", "sachin"},
    {"Sanjay", "sanjay"},   {"Santosh", "santosh"}, {"Shreyas", "shreyas"}, {"Siddharth", "siddharth"},
    {"Sudeep", "sudeep"},   {"Suresh", "suresh"},   {"Tejas", "tejas"},     {"Varun", "varun"},
    {"Vikram", "vikram"},   {"Vinay", "vinay"},     {"Vishal", "vishal"},   {"Yash", "yash"},
}};

constexpr std::array<Name, 30> kFemaleNames = {{
    {"Aishwarya", "aishwarya"}, {"Ananya", "ananya"},   {"Anjali", "anjali"},   {"Bhavana", "bhavana"},
    {"Chaitra", "chaitra"},     {"Deepa", "deepa"},     {"Divya", "divya"},     {"Gayathri", "gayathri"},
    {"Harini", "harini"},       {"Kavya", "kavya"},     {"Keerthana", "keerthana"}, {"Lakshmi", "lakshmi"},
    {"Meghana", "meghana"},     {"Nandini", "nandini"}, {"Neha", "neha"},       {"Pallavi", "pallavi"},
    {"Pooja", "pooja"},         {"Priya", "priya"},     {"Rachana", "rachana"}, {"Ramya", "ramya"},
    {"Sahana", "sahana"},       {"Shilpa", "shilpa"},   {"Shruthi", "shruthi"}, {"Sneha", "sneha"},
    {"Sowmya", "sowmya"},       {"Spoorthi", "spoorthi"}, {"Swathi", "swathi"}, {"Tanvi", "tanvi"},
    {"Varsha", "varsha"},       {"Vidya", "vidya"},
}};

// Letters outside ASCII, so every demo round carries names that test the whole text path.
constexpr std::array<Name, 4> kAccentedFemaleNames = {{
    {"Zoë", "zoe"}, {"Chloé", "chloe"}, {"Anaïs", "anais"}, {"Renée", "renee"}}};
// Accented male first names, used for every other accented candidate.
constexpr std::array<Name, 2> kAccentedMaleNames = {{{"Noël", "noel"}, {"José", "jose"}}};

// Every candidate draws one surname and shares it with both parents.
constexpr std::array<Name, 26> kSurnames = {{
    {"Acharya", "acharya"}, {"Bhat", "bhat"},         {"Desai", "desai"},     {"Gowda", "gowda"},
    {"Hegde", "hegde"},     {"Iyer", "iyer"},         {"Joshi", "joshi"},     {"Kamath", "kamath"},
    {"Kulkarni", "kulkarni"}, {"Kumar", "kumar"},     {"Madhav", "madhav"},   {"Menon", "menon"},
    {"Naik", "naik"},       {"Nair", "nair"},         {"Patil", "patil"},     {"Pai", "pai"},
    {"Prabhu", "prabhu"},   {"Rao", "rao"},           {"Reddy", "reddy"},     {"Shenoy", "shenoy"},
    {"Shetty", "shetty"},   {"Sharma", "sharma"},     {"Hiremath", "hiremath"}, {"Murthy", "murthy"},
    {"Rangan", "rangan"},   {"Fernandes", "fernandes"},
}};

// Some streets contain apostrophes, so every demo round's addresses pass through the quote
// doubling in sqlQuote.
constexpr std::array kStreets = {"Main Road",        "Temple Street",   "St. Mary's Road", "D'Souza Layout",
                                 "Station Road",     "College Road",    "Market Street",   "Lake View Layout",
                                 "Gandhi Nagar",     "Nehru Circle",    "Old Fort Road",   "Hill View Extension",
                                 "Church Street",    "Railway Colony",  "Teachers Colony", "Vidya Nagar"};

constexpr std::array kMailDomains = {"mailbox.example", "post.example", "inbox.example"};

// Every 97th candidate has a first name with letters outside ASCII, alternately female and male.
bool isAccented(int k)
{
    // Candidates 5, 102, 199 and so on are accented; their accentedSerial values are 0, 1 and 2.
    return k % 97 == 5;
}

int accentedSerial(int k)
{
    // The parity of this serial picks the gender in traitsOf, and its half picks the name in
    // personOf. Candidate 5 (serial 0) gets the first female name, 102 (serial 1) the first male
    // name, and 199 (serial 2) the second female name.
    return k / 97;
}

// What planning needs of a candidate; cheap, so it is computed again where needed.
struct Traits {
    // About 4% of candidates. planRound never registers or seats them, so they stay at Stage None.
    bool secondProgramme;
    const Category* category;
    char reserve;
    int gender; // 0 male, 1 female, 2 transgender
    bool scholarship;
    bool staff;
    // Set for about 1 in 10 candidates; writeOptions writes their option entries.
    bool hasOptions;
};

// Uses its own Rng seeded 2k + 1, which is odd, while personOf seeds with 2k, which is even, so
// the two never share a stream. The draws happen in a fixed order, so adding or moving one changes
// the traits of every candidate.
Traits traitsOf(int k)
{
    Rng rng(std::uint64_t(k) * 2 + 1);
    Traits t{};
    t.secondProgramme = rng.below(100) < 4;
    const int c = rng.below(100);
    // The thresholds give GM 50%, OBC 27%, SCG 15% and STG 8%. SC, IN and SS are never a
    // candidate's own category.
    t.category = c < 50 ? &kCategories[0] : c < 77 ? &kCategories[6] : c < 92 ? &kCategories[4] : &kCategories[5];
    t.reserve = rng.below(4) == 0 ? 'H' : 'G';
    const int g = rng.below(1000);
    // 1 in 1000 transgender, 439 in 1000 female, the rest male.
    t.gender = g == 0 ? 2 : g < 440 ? 1 : 0;
    // The accented override comes after the gender draw, so the draws that follow it are
    // unchanged.
    if (isAccented(k))
        t.gender = accentedSerial(k) % 2 == 0 ? 1 : 0;
    t.scholarship = rng.below(100) < 3;
    t.staff = rng.below(100) < 2;
    t.hasOptions = rng.below(10) == 0;
    return t;
}

// Candidate 0 gets "100001". Numbers follow candidate order, not rank.
std::string appNoOf(int k)
{
    return std::to_string(100001 + k);
}

// Test ids run independently of application numbers: 7 digits after "KE" and the year.
std::string examRegNoOf(int k, int year)
{
    // 48271 shares no factor with 9000000, so serials are distinct for every k below 9000000 and
    // always have seven digits, from 1000000 to 9999999. Candidate 1 in 2025 gets "KE251048271".
    const long long serial = 1000000 + (static_cast<long long>(k) * 48271) % 9000000;
    return "KE" + zeroPadded(year % 100, 2) + std::to_string(serial);
}

// Application numbers follow the output order; ranks are a fixed shuffle of them.
class RankOrder {
public:
    // m_count is at least 1, so the modulo in position never divides by zero, even for a round of
    // no candidates.
    explicit RankOrder(int count)
        : m_count(std::max(count, 1))
    {
        // A multiplier with no factor in common with the count makes k -> (k * m + offset) mod
        // count a permutation. For count 10: m = 6 + 1 = 7 and offset = 3, so candidates 0, 1 and
        // 2 land at positions 3, 0 and 7.
        m_multiplier = std::uint64_t(double(m_count) * 0.618) + 1;
        while (std::gcd(m_multiplier, std::uint64_t(m_count)) != 1)
            ++m_multiplier;
        m_offset = std::uint64_t(m_count) / 3;
    }
    // 0 for the best-ranked candidate.
    int position(int k) const { return int((std::uint64_t(k) * m_multiplier + m_offset) % std::uint64_t(m_count)); }
    // Ranks are whole numbers below 100000; larger rounds share ranks but keep their order.
    int rank(int position) const
    {
        // Example with count 200000: position 0 gives rank 1, and position 199999 gives 1 +
        // 19999700001 / 200000 = 1 + 99998 = 99999.
        return m_count < 100000 ? position + 1 : 1 + int(static_cast<long long>(position) * 99999 / m_count);
    }

private:
    int m_count;
    std::uint64_t m_multiplier = 1;
    std::uint64_t m_offset = 0;
};

struct Person {
    std::string name;
    std::string initials;
    std::string fatherName;
    std::string motherName;
    std::string dob;
    std::string gender;
    std::string address;
    std::string pincode;
    std::string phone;
    std::string fatherMobile;
    std::string fatherEmail;
    std::string mobile;
    std::string email;
};

// Ten digits: a leading 9, 8, 7 or 6, then nine zero-padded digits.
std::string mobileNumber(Rng& rng)
{
    std::string number(1, "9876"[rng.below(4)]);
    number += zeroPadded(rng.below(1000000000), 9);
    return number;
}

// Everything here comes from an Rng seeded 2k and the candidate's traits, nothing from other
// candidates. That lets writeStudents and writePhotos each rebuild the same person on their own.
Person personOf(int k, const Traits& traits, int year)
{
    Rng rng(std::uint64_t(k) * 2);
    Person p;
    const Name& surname = rng.pick(kSurnames);
    // A transgender candidate gets a female or male first name by one more draw, which only those
    // candidates use up.
    const bool female = traits.gender == 1 || (traits.gender == 2 && rng.below(2) == 0);
    const int accentedTurn = accentedSerial(k) / 2;
    // Accented candidates skip the first-name draw, so their later fields come from different
    // draws than they would otherwise.
    const Name& first = !isAccented(k) ? (female ? rng.pick(kFemaleNames) : rng.pick(kMaleNames))
        : female                       ? kAccentedFemaleNames[size_t(accentedTurn) % kAccentedFemaleNames.size()]
                                       : kAccentedMaleNames[size_t(accentedTurn) % kAccentedMaleNames.size()];
    p.name = std::string(first.text) + ' ' + surname.text;
    // Initials come from the ASCII spellings, so an accented first letter still gives one byte:
    // "Zoë Bhat" gives "ZB".
    p.initials = std::string(first.ascii, 1) + surname.ascii[0];
    for (char& c : p.initials)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    const Name& father = rng.pick(kMaleNames);
    p.fatherName = std::string(father.text) + ' ' + surname.text;
    p.motherName = std::string(rng.pick(kFemaleNames).text) + ' ' + surname.text;

    const int age = traits.secondProgramme ? 21 : 18;
    // The date is 1 January of year - age - 1 plus 0 to 729 days. For a first-programme candidate
    // in 2025 that spans 2006-01-01 to 2007-12-31.
    p.dob = QDate(year - age - 1, 1, 1).addDays(rng.below(730)).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    p.gender = traits.gender == 0 ? "Male" : traits.gender == 1 ? "Female" : "Transgender";

    const char* town = rng.pick(kTowns);
    p.address = std::to_string(rng.between(1, 480)) + ", " + std::to_string(rng.between(1, 18)) + " Cross, "
        + rng.pick(kStreets) + ", " + town;
    p.pincode = std::to_string(560000 + rng.below(30000));
    // About 1 in 5 candidates has a landline. The rest keep an empty phone, which writeStudents
    // stores as NULL.
    if (rng.below(5) == 0)
        p.phone = "08" + std::to_string(rng.between(20, 99)) + "-" + zeroPadded(rng.below(10000000), 7);
    p.fatherMobile = mobileNumber(rng);
    p.mobile = mobileNumber(rng);
    // The suffix k % 1000 repeats every 1000 candidates, so e-mail addresses are not necessarily
    // distinct.
    const std::string suffix = std::to_string(k % 1000);
    p.email = std::string(first.ascii) + '.' + surname.ascii + suffix + '@' + rng.pick(kMailDomains);
    // About two fathers in three get an e-mail address; the others are written as NULL.
    if (rng.below(3) != 0)
        p.fatherEmail = std::string(father.ascii) + '.' + surname.ascii + suffix + '@' + rng.pick(kMailDomains);
    return p;
}

// ---------------------------------------------------------------------------------------------
// The round's state

enum class Stage { None, Registered, Waiting, Allotted, Suspended };

struct Plan {
    Stage stage = Stage::None;
    bool held = false;
    bool registeredBefore = false; // an earlier registration was cancelled
    // An index into the seat rows, or -1 when no seat was taken.
    int seat = -1;
    int allotNo = 0;
    // seatTotal, seatAllotted and seatPending record the row at the moment the seat was taken,
    // before this allotment was counted. writeCounsellingRecords writes them to the record.
    int seatTotal = 0;
    int seatAllotted = 0;
    int seatPending = 0;
    int receiptNo = 0; // 0: no fee collected yet
    long long fee = 0; // the receipt amount in rupees, the fee the seat asks of this candidate
};

// Open 1st-shift seats of one programme, category and reservation, taken in turn from each
// college and branch so that early allotments spread over the whole matrix.
class SeatPools {
public:
    // The pools keep row indices and read totals through the shared vector, so that vector must
    // not be resized while the pools exist. Only first-shift rows join a pool.
    explicit SeatPools(std::vector<SeatRow>& rows)
        : m_rows(rows)
    {
        for (size_t i = 0; i < rows.size(); ++i) {
            if (!rows[i].secondShift)
                m_pools[key(rows[i].branch->programme, rows[i].category->code, rows[i].reserve)].rows.push_back(int(i));
        }
    }

    // Takes rows in round robin. A row with a free seat is returned and next moves past it. A full
    // row is replaced by the last one and dropped, and the same slot is tested again. Returns
    // nullopt when no pool has the key or every row in it is full. The caller counts the allotment
    // itself.
    std::optional<int> take(const std::string& programme, const char* category, char reserve)
    {
        const auto found = m_pools.find(key(programme, category, reserve));
        if (found == m_pools.end())
            return std::nullopt;
        Pool& pool = found->second;
        while (!pool.rows.empty()) {
            // Brings next back into range after a removal shrank the list or after the last row
            // was passed.
            pool.next %= pool.rows.size();
            const int index = pool.rows[pool.next];
            SeatRow& row = m_rows[size_t(index)];
            if (row.allotted < row.total) {
                ++pool.next;
                return index;
            }
            pool.rows[pool.next] = pool.rows.back();
            pool.rows.pop_back();
        }
        return std::nullopt;
    }

private:
    struct Pool {
        std::vector<int> rows;
        size_t next = 0;
    };
    // Pools are keyed by programme, category code and reservation, for example "BTECH/GM/G".
    static std::string key(const std::string& programme, const char* category, char reserve)
    {
        return programme + '/' + category + '/' + reserve;
    }

    std::vector<SeatRow>& m_rows;
    std::map<std::string, Pool> m_pools;
};

// Grows every seat count of the programme so that the seated share of the round finds seats.
void scaleSeats(std::vector<SeatRow>& rows, const std::string& programme, long long needed)
{
    // Counts open first-shift seats of the programme, leaving out categories with no feeMark (SS)
    // as well as SC and IN, which no candidate has as a category.
    long long open = 0;
    for (const SeatRow& row : rows) {
        if (!row.secondShift && row.branch->programme == programme && row.category->feeMark != 0
            && std::string_view(row.category->code) != "SC" && std::string_view(row.category->code) != "IN")
            open += row.total;
    }
    // Nothing changes when there are no open seats or they already reach 125% of needed: 2500 open
    // seats are enough for 2000.
    if (open == 0 || open * 4 >= needed * 5)
        return;
    // The smallest whole factor that reaches 125%. Example: 1000 open and 2000 needed gives (10000
    // + 3999) / 4000 = 3, which yields 3000 seats, at least 2500.
    const long long factor = (needed * 5 + open * 4 - 1) / (open * 4);
    for (SeatRow& row : rows) {
        // Every row of the programme is multiplied, including the excluded categories and second
        // shifts.
        if (row.branch->programme == programme)
            row.total = int(row.total * factor);
    }
}

struct Round {
    std::vector<Plan> plans;
    std::vector<int> byPosition; // candidate index by rank position
    // The highest allotment and receipt numbers issued so far; writeControl stores them.
    int lastAllotNo = 0;
    int lastReceiptNo = 0;
};

// The fee the counter asks of a seated candidate: the seat's fee, the scholarship category's
// for a scholarship holder, the lowest fee of the college and branch for a staff ward.
long long payableFee(const SeatRow& seat, const Traits& traits)
{
    // A staff ward pays the lowest fee of any category at the seat's college and branch. lowest
    // starts at -1 to mean none seen yet.
    if (traits.staff) {
        long long lowest = -1;
        for (const Category& category : kCategories) {
            const long long fee = feeOf(*seat.college, *seat.branch, category);
            if (lowest < 0 || fee < lowest)
                lowest = fee;
        }
        return lowest;
    }
    // kCategories[1] is the scholarship category, SC.
    return feeOf(*seat.college, *seat.branch, traits.scholarship ? kCategories[1] : *seat.category);
}

// The share `paidPercent` of the standing seats has paid at the counter, receipts numbered in
// rank order from the counter's first number, as the fee counters would have issued them.
void collectFees(Round& round, const std::vector<SeatRow>& seats, int paidPercent)
{
    // Walking byPosition numbers receipts in rank order: the best-ranked payer gets receipt 1.
    for (const int k : round.byPosition) {
        Plan& plan = round.plans[size_t(k)];
        // Whether a candidate paid depends only on k through mix. The same --paid value always
        // picks the same payers, and a higher value only adds payers.
        if (plan.stage != Stage::Allotted || int(mix(std::uint64_t(k) ^ 0xfee5ULL) % 100) >= paidPercent)
            continue;
        plan.receiptNo = ++round.lastReceiptNo;
        plan.fee = payableFee(seats[size_t(plan.seat)], traitsOf(k));
    }
}

struct Instrument {
    // D draft, Q cheque, U UPI; this is the fddtype column.
    char type; // D draft, Q cheque, U UPI
    std::string number;
    std::string date;
    const Bank* bank;
    long long amount; // rupees
};

// One to three instruments summing to the receipt amount; their numbers come from the receipt
// number, so no two candidates hold the same instrument.
std::vector<Instrument> instrumentsOf(int k, const Plan& plan, int year)
{
    // Uses its own Rng seeded 17k + 29, so the instruments are the same in every run.
    Rng rng(std::uint64_t(k) * 17 + 29);
    const int count = rng.between(1, 3);
    std::vector<Instrument> instruments;
    long long left = plan.fee;
    for (int i = 0; i < count; ++i) {
        const bool upi = rng.below(4) == 0;
        const char type = upi ? 'U' : (rng.below(3) == 0 ? 'Q' : 'D');
        // UPI instruments use the last bank entry; the others draw from every entry before it.
        const Bank* bank = upi ? &kBanks.back() : &kBanks[size_t(rng.below(int(kBanks.size()) - 1))];
        // Every part but the last a whole hundred; the last takes the rest.
        const long long amount = i + 1 == count ? left : std::max(100LL, plan.fee / count / 100 * 100);
        left -= amount;
        const QDate date = QDate(year, 6, 1).addDays(rng.below(60));
        // receiptNo * 3 + i gives each receipt three numbers of its own, which no other receipt
        // shares.
        instruments.push_back({type, zeroPadded(plan.receiptNo * 3LL + i, 6),
                               date.toString(QStringLiteral("yyyy-MM-dd")).toStdString(), bank, amount});
    }
    return instruments;
}

// The round part-way through: the best 30% of ranks registered, verified and seated (a few
// of them since suspended after cancelling the seat), the next 5% verified and waiting in the
// queue (a few held), the next 5% registered only, the rest not yet come.
Round planRound(int count, bool midround, const RankOrder& order, std::vector<SeatRow>& seats)
{
    Round round;
    round.plans.resize(size_t(count));
    round.byPosition.resize(size_t(count));
    // Inverting position gives byPosition, the candidate at each rank position. With midround off,
    // every plan stays at Stage None.
    for (int k = 0; k < count; ++k)
        round.byPosition[size_t(order.position(k))] = k;
    if (!midround)
        return round;

    // Example with 1000 candidates: positions 0 to 299 are to be seated, 300 to 349 wait, and 350
    // to 399 are only registered.
    const long long seatedEnd = count * 30LL / 100;
    const long long waitingEnd = count * 35LL / 100;
    const long long registeredEnd = count * 40LL / 100;
    long long seatedCount = 0;
    // Counts only first-programme candidates to be seated, because second-programme ones are
    // skipped below and only the first programme's seats are scaled.
    for (long long p = 0; p < seatedEnd; ++p) {
        if (!traitsOf(round.byPosition[size_t(p)]).secondProgramme)
            ++seatedCount;
    }
    // Scaling happens before the pools exist and before any seat is taken, so every total recorded
    // in a plan is the scaled one.
    scaleSeats(seats, kProgramme, seatedCount);
    SeatPools pools(seats);

    int waitingSeen = 0;
    for (long long p = 0; p < registeredEnd; ++p) {
        const int k = round.byPosition[size_t(p)];
        const Traits traits = traitsOf(k);
        // Second-programme candidates stay at Stage None whatever their band.
        if (traits.secondProgramme)
            continue;
        Plan& plan = round.plans[size_t(k)];
        if (p < seatedEnd) {
            const char otherReserve = traits.reserve == 'G' ? 'H' : 'G';
            // Tries the candidate's own category and reservation, then the own category with the
            // other reservation, then GM with each reservation. If all are full, the candidate
            // waits instead.
            std::optional<int> seat = pools.take(kProgramme, traits.category->code, traits.reserve);
            if (!seat)
                seat = pools.take(kProgramme, traits.category->code, otherReserve);
            if (!seat)
                seat = pools.take(kProgramme, "GM", traits.reserve);
            if (!seat)
                seat = pools.take(kProgramme, "GM", otherReserve);
            if (seat) {
                SeatRow& row = seats[size_t(*seat)];
                plan.seat = *seat;
                plan.allotNo = ++round.lastAllotNo;
                plan.seatTotal = row.total;
                // Recorded before the increment below, so it counts the seats taken before this
                // one.
                plan.seatAllotted = row.allotted;
                plan.seatPending = row.total - row.allotted;
                plan.stage = Stage::Allotted;
                // About one in 101 seated positions gives the seat up. The allotment number is
                // used, but allotted is not counted, so the seat stays open in the matrix.
                if (p % 101 == 17)
                    plan.stage = Stage::Suspended; // the seat went back to the matrix
                else
                    ++row.allotted;
                continue;
            }
            plan.stage = Stage::Waiting;
        } else if (p < waitingEnd) {
            plan.stage = Stage::Waiting;
        } else {
            plan.stage = Stage::Registered;
        }
        if (plan.stage == Stage::Waiting) {
            // The first two waiting candidates are always held; after that, only those at
            // positions divisible by 211.
            plan.held = waitingSeen < 2 || p % 211 == 0;
            // Only waiting candidates can have an earlier, cancelled registration, and
            // writeCounsellingRecords writes it before their current record.
            plan.registeredBefore = p % 150 == 7;
            ++waitingSeen;
        }
    }
    return round;
}

// ---------------------------------------------------------------------------------------------
// Writing

void writeHeader(Script& script, const QString& state, int count, int year)
{
    script.line("-- KESTO demo counselling round " + std::to_string(year) + ": " + std::to_string(count)
                + " candidates, state " + state.toStdString() + ". Written by counsel-demogen.");
    // The script's text is UTF-8 (utf8mb4): the session reads it and answers in it, whichever
    // client loads the script.
    script.line("SET character_set_client = utf8mb4, character_set_connection = utf8mb4, "
                "character_set_results = utf8mb4;");
    // With NO_BACKSLASH_ESCAPES removed, the server reads sqlQuote's backslash escapes as escapes
    // rather than as plain backslashes.
    script.line("SET SESSION sql_mode = REPLACE(@@sql_mode, 'NO_BACKSLASH_ESCAPES', '');");
    // Unique and foreign-key checks are off for the load and back on in writeFooter. With
    // autocommit off, nothing is committed until the COMMIT lines that main writes between
    // sections.
    script.line("SET unique_checks = 0;");
    script.line("SET foreign_key_checks = 0;");
    script.line("SET autocommit = 0;");
}

void writeFooter(Script& script)
{
    script.line("COMMIT;");
    script.line("SET unique_checks = 1;");
    script.line("SET foreign_key_checks = 1;");
    script.line("SET autocommit = 1;");
}

void writeControl(Script& script, int year, int lastAllotNo, int lastReceiptNo)
{
    // The control row carries the last allotment and receipt numbers the plan issued, both 0 in a
    // fresh round. Its rank span of 1 to 99999 matches the range of RankOrder::rank.
    Insert insert(script, "control",
                  "fsubcode, fcountype, fcoundesc, fyear, FUnivCode, FUnivAdd1, FUnivAdd2, fversion, ffromrank, "
                  "ftorank, fallotno, frecno, fmessage, fdelay");
    insert.add([&](Row& r) {
        r.text(kProgramme)
            .text(kCounType)
            .text("General Counselling")
            .text(std::to_string(year))
            .text("001")
            .text("Kestovar Technological University")
            .text("Admissions Block, University Campus, Orlev 560001")
            .text("1.0")
            .number(1)
            .number(99999)
            .number(lastAllotNo)
            .number(lastReceiptNo)
            .text("Welcome to KESTO " + std::to_string(year)
                  + " B.Tech General Counselling. Keep your KESTO Id., rank card and fee instrument ready.")
            .number(5);
    });
}

void writeMasters(Script& script, const Catalogue& catalogue)
{
    {
        // hundredths receives rupees times 100, so a feeMark of 1000 is written as "1000.00".
        Insert insert(script, "mascategory", "fcategory, fdescpn, forder, faltcat, frvltfee");
        for (const Category& c : kCategories)
            insert.add([&](Row& r) {
                r.text(c.code).text(c.description).number(c.order).text(c.altCategory).hundredths(c.feeMark * 100LL);
            });
    }
    {
        Insert insert(script, "masbank", "fbankcode, fbankname");
        for (const Bank& b : kBanks)
            insert.add([&](Row& r) { r.text(b.code).text(b.name); });
    }
    {
        // funivcollcode is the college code with "E" in front: "E5001".
        Insert insert(script, "college", "fcollcode, fcollname, ftown, fshortname, funivcollcode");
        for (const College& c : catalogue.colleges)
            insert.add([&](Row& r) { r.text(c.code).text(c.name).text(c.town).text(c.shortName).text("E" + c.code); });
    }
    {
        Insert insert(script, "subject", "fmainsub, fsubcode, fsubname, fsuborder, funivsubcode");
        for (const Branch& b : catalogue.branches)
            insert.add([&](Row& r) {
                r.text(b.programme).text(b.code).text(b.name).number(b.order).text(b.programme + "-" + b.code);
            });
    }
    {
        // Fee rows exist only for first-shift offers, one per category, in the same walk order as
        // the seat matrix.
        Insert fees(script, "coursefee", "fcollcode, fmainsub, fsubcode, fcatcode, ffee");
        for (const College& college : catalogue.colleges) {
            for (const Offer& offer : college.offers) {
                if (offer.secondShift)
                    continue;
                const Branch* branch = findBranch(catalogue, offer.branch);
                for (const Category& category : kCategories)
                    fees.add([&](Row& r) {
                        r.text(college.code).text(branch->programme).text(branch->code).text(category.code).hundredths(
                            feeOf(college, *branch, category) * 100);
                    });
            }
        }
    }
    {
        // The waiver undertaking quotes the fee left after the tuition part is waived.
        Insert fees(script, "coursefee_gen", "fcollcode, fsubcode, fcatcode, ffee");
        for (const College& college : catalogue.colleges) {
            for (const Offer& offer : college.offers) {
                if (offer.secondShift)
                    continue;
                const Branch* branch = findBranch(catalogue, offer.branch);
                for (const Category& category : kCategories)
                    fees.add([&](Row& r) {
                        // feeOf times 35, read as hundredths, is 35% of the fee in rupees: 28000
                        // gives 980000 hundredths, written as "9800.00".
                        r.text(college.code).text(branch->code).text(category.code).hundredths(
                            feeOf(college, *branch, category) * 35);
                    });
            }
        }
    }
    {
        // programme is a reference, and it only ever refers to kProgramme or kSecondProgramme,
        // which outlive these entries.
        struct Document {
            const char* code;
            const char* description;
            bool mandatory;
            const std::string& programme;
            const char* counTypes;
        };
        const std::array documents = {
            Document{"01", "KESTO Admission Ticket", true, kProgramme, "GENTFWBRCJEEINC2ND"},
            Document{"02", "KESTO Rank Card", true, kProgramme, "GENTFWBRCJEEINC2ND"},
            Document{"03", "SSLC / 10th Standard Marks Card", true, kProgramme, "GENTFWBRCJEEINC2ND"},
            Document{"04", "PUC / 12th Standard Marks Card", true, kProgramme, "GENTFWBRCJEEINC2ND"},
            Document{"05", "Study Certificate (7 years)", false, kProgramme, "GENTFWJEEINC"},
            Document{"06", "Caste Certificate", false, kProgramme, "GENINC"},
            Document{"07", "Income Certificate", true, kProgramme, "TFW"},
            Document{"08", "Transfer Certificate", false, kProgramme, "GENTFWBRCJEEINC2ND"},
            Document{"09", "Migration Certificate", false, kProgramme, "GENJEE"},
            Document{"10", "JEE Main Score Card", true, kProgramme, "JEE"},
            Document{"11", "Passport Size Photographs (2)", true, kProgramme, "GENTFWBRCJEEINC2ND"},
            Document{"12", "Fee Demand Draft", false, kProgramme, "GENBRC2ND"},
            Document{"20", "Degree Marks Cards (All Semesters)", true, kSecondProgramme, "GENTFWBRC2ND"},
            Document{"21", "Degree Provisional Certificate", true, kSecondProgramme, "GENTFWBRC2ND"},
            Document{"22", "KESTO MCA Rank Card", true, kSecondProgramme, "GENTFWBRC2ND"},
        };
        Insert insert(script, "masdoc", "fdoccode, fdocdesc, forder, fmandat, fmainsub, fcountype");
        int order = 0;
        for (const Document& d : documents)
            insert.add([&](Row& r) {
                // Mandatory documents get "Y" and the others NULL. Order numbers count up from 1
                // in listing order.
                r.text(d.code).text(d.description).number(++order).textOrNull(d.mandatory ? "Y" : "").text(d.programme).text(
                    d.counTypes);
            });
    }
    {
        struct Board {
            const char* name;
            int order;
            std::array<int, 6> maxima; // physics, chemistry, mathematics, biology, other, English
        };
        const std::array boards = {
            Board{"State Pre-University Board", 1, {100, 100, 100, 100, 100, 100}},
            Board{"Central Board of Secondary Education", 2, {100, 100, 100, 100, 100, 100}},
            Board{"Indian School Certificate (ISC)", 3, {100, 100, 100, 100, 100, 100}},
            Board{"Higher Secondary Board (Kelmora)", 4, {60, 60, 80, 60, 100, 100}},
            Board{"Intermediate Board (Vantipur)", 5, {60, 60, 150, 60, 100, 100}},
            Board{"Others", 99, {0, 0, 0, 0, 0, 0}},
        };
        // Each maximum is written with two decimals; the "Others" board has all maxima 0.
        Insert insert(script, "masstate", "fstatename, forder, fphmax, fchmax, fmtmax, fbimax, fotmax, fenmax");
        for (const Board& b : boards)
            insert.add([&](Row& r) {
                r.text(b.name).number(b.order);
                for (const int maximum : b.maxima)
                    r.hundredths(maximum * 100LL);
            });
    }
    {
        // Previous subjects recorded for second-programme candidates, numbered from 1 in this
        // order.
        constexpr std::array subjects = {"Mathematics",  "Statistics",           "Computer Science",
                                         "Computer Applications", "Accountancy", "Business Mathematics",
                                         "Electronics",  "Physics"};
        Insert insert(script, "masprevsub", "fmainsub, fprevsub, forder");
        int order = 0;
        for (const char* s : subjects)
            insert.add([&](Row& r) { r.text(kSecondProgramme).text(s).number(++order); });
    }
}

void writeSeatMatrix(Script& script, const std::vector<SeatRow>& seats)
{
    // Pending seats are total minus allotted, and the cancelled count is 0 in every row. A
    // suspended candidate's seat is already back among the pending ones.
    Insert insert(script, "seatmatrix",
                  "fmainsub, fcollcode, fsubcode, fquota, fcatcode, freserve, fshift, ftotseats, fallotseats, "
                  "fpendseats, fcanseats");
    for (const SeatRow& s : seats)
        insert.add([&](Row& r) {
            r.text(s.branch->programme)
                .text(s.college->code)
                .text(s.branch->code)
                .text("GEN")
                .text(s.category->code)
                .text(std::string(1, s.reserve))
                .text(s.secondShift ? "2nd Shift" : "1st Shift")
                .number(s.total)
                .number(s.allotted)
                .number(s.total - s.allotted)
                .number(0);
        });
}

// A verified candidate's qualifying marks as verification stores them.
void addMarks(Row& r, int k)
{
    // Uses its own Rng seeded 7k + 3. It writes 12 values, the same count writeStudents fills with
    // NULL: six maxima (physics, chemistry and mathematics 100, biology and other 0, English 100),
    // four secured marks, the PCM total and the PCM percentage.
    Rng rng(std::uint64_t(k) * 7 + 3);
    const int physics = rng.between(45, 100);
    const int chemistry = rng.between(45, 100);
    const int mathematics = rng.between(45, 100);
    const int english = rng.between(40, 100);
    const int pcm = physics + chemistry + mathematics;
    r.hundredths(10000).hundredths(10000).hundredths(10000).hundredths(0).hundredths(0).hundredths(10000);
    r.hundredths(physics * 100LL).hundredths(chemistry * 100LL).hundredths(mathematics * 100LL).hundredths(
        english * 100LL);
    // The percentage is in hundredths, rounded half up: a PCM of 250 gives (2500000 + 150) / 300 =
    // 8333, written as "83.33".
    r.hundredths(pcm * 100LL).hundredths((pcm * 10000LL + 150) / 300);
}

void writeStudents(Script& script, const Round& round, const RankOrder& order, const std::vector<SeatRow>& seats,
                   int year, int photoCount)
{
    Insert insert(script, "student",
                  "app_no, fexamregno, frank, fsubcode, fname, ffatname, fmotname, fdob, fgender, fcatcode, fadd1, "
                  "fpincode, fphone, fmobile, femail, fmobiles, femails, photo_path, fregister, fverify, fcollcode, "
                  "ffeepaid, fhold, fsuspend, fph, flowincome, foptions, fphmax, fchmax, fmtmax, fbimax, fotmax, fenmax, fphsec, "
                  "fchsec, fmtsec, fensec, fpcmsec, fpcmper");
    // Rows come in candidate order, which is application-number order, not rank.
    for (int k = 0; k < int(round.plans.size()); ++k) {
        const Traits traits = traitsOf(k);
        const Person person = personOf(k, traits, year);
        const Plan& plan = round.plans[size_t(k)];
        const int position = order.position(k);
        const std::string appNo = appNoOf(k);
        // A suspended candidate counts as neither registered nor verified any more, but keeps the
        // marks from the earlier verification.
        const bool registered = plan.stage == Stage::Registered || plan.stage == Stage::Waiting
            || plan.stage == Stage::Allotted;
        const bool verified = plan.stage == Stage::Waiting || plan.stage == Stage::Allotted;
        const bool marked = verified || plan.stage == Stage::Suspended;
        insert.add([&](Row& r) {
            r.text(appNo)
                .text(examRegNoOf(k, year))
                .number(order.rank(position))
                .text(traits.secondProgramme ? kSecondProgramme : kProgramme)
                .text(person.name)
                .text(person.fatherName)
                .text(person.motherName)
                .text(person.dob)
                .text(person.gender)
                .text(traits.category->code)
                .text(person.address)
                .text(person.pincode)
                .textOrNull(person.phone)
                .text(person.fatherMobile)
                .textOrNull(person.fatherEmail)
                .text(person.mobile)
                .text(person.email)
                .textOrNull(position < photoCount ? "photos/" + appNo + ".jpg" : std::string())
                .flag(registered)
                .flag(verified)
                .textOrNull(plan.stage == Stage::Allotted ? seats[size_t(plan.seat)].college->code : std::string())
                .flag(plan.receiptNo != 0)
                .flag(plan.held)
                .flag(plan.stage == Stage::Suspended)
                .text(traits.scholarship ? "Yes" : "No")
                .text(traits.staff ? "Yes" : "No")
                // The mark of a candidate with options entries (writeOptions writes them).
                .flag(traits.hasOptions);
            // The marks columns come last in the column list, after the options flag.
            if (marked) {
                addMarks(r, k);
            } else {
                // Twelve NULLs match the twelve values addMarks writes.
                for (int i = 0; i < 12; ++i)
                    r.null();
            }
        });
    }
}

// Counselling records in the order the counters wrote them: the records since cancelled
// first, so that each candidate's current record has the highest queue number. The keys are
// written out (the ones the server would give an empty table), so that the instruments can name
// their record; the key of each candidate's standing record is returned, by candidate.
std::vector<int> writeCounsellingRecords(Script& script, const Round& round, const RankOrder& order,
                                         const std::vector<SeatRow>& seats, int year)
{
    // A candidate with no current record keeps 0, including those at Stage None or Suspended.
    std::vector<int> standing(round.plans.size(), 0);
    Insert insert(script, "seatallot",
                  "fregcode, fappno, fexamregno, frank, fmainsub, fcountype, fregdate, freguser, fregterm, fregplace, "
                  "fverifydate, fverifyuser, fverifyterm, fcollcode, fsubcode, fquota, fcatcode, freserve, fshift, "
                  "fallotno, fallotdate, fallotuser, fallotterm, fstotseats, fsallotseats, fspendseats, "
                  "fcanceldate, fcanceluser, fcancelterm, fcancelremarks, frecno, frecdate, frecuser, frecterm, "
                  "frecamount, frefamount");
    int serial = 0;
    auto record = [&](int k, bool verified, const Plan* seated, const char* cancelRemarks) {
        // serial is read before its increment to choose the place, and after it for the key and
        // the terminal. The first record is key 1 at Orlev on ORLEV-COUNTER-2; the second is key 2
        // at Daravuved on DARAVUVED-COUNTER-3.
        const bool orlev = serial++ % 2 == 0;
        const std::string terminal = std::string(orlev ? "ORLEV" : "DARAVUVED") + "-COUNTER-" + std::to_string(1 + serial % 4);
        // Only a current record, one with no cancel remarks, sets the candidate's standing key.
        if (!cancelRemarks)
            standing[size_t(k)] = serial;
        insert.add([&](Row& r) {
            r.number(serial)
                .text(appNoOf(k))
                .text(examRegNoOf(k, year))
                .number(order.rank(order.position(k)))
                .text(kProgramme)
                .text(kCounType)
                .now()
                .text("OPERATOR1")
                .text(terminal)
                .text(orlev ? "Orlev" : "Daravuved");
            // The three verification columns: date, user and terminal.
            if (verified)
                r.now().text("OPERATOR1").text(terminal);
            else
                r.null().null().null();
            if (seated) {
                const SeatRow& seat = seats[size_t(seated->seat)];
                r.text(seat.college->code)
                    .text(seat.branch->code)
                    .text("GEN")
                    .text(seat.category->code)
                    .text(std::string(1, seat.reserve))
                    .text("1st Shift")
                    .number(seated->allotNo)
                    .now()
                    .text("OPERATOR1")
                    .text(terminal)
                    .number(seated->seatTotal)
                    .number(seated->seatAllotted)
                    .number(seated->seatPending);
            } else {
                // Thirteen NULLs for the seat columns, from the college code to pending seats.
                for (int i = 0; i < 13; ++i)
                    r.null();
            }
            if (cancelRemarks)
                r.now().text("ADMIN").text("ORLEV-ADMIN").text(cancelRemarks);
            else
                r.null().null().null().null();
            // The receipt as the fee counter files it: paid in full, so nothing is left to refund.
            if (seated && !cancelRemarks && seated->receiptNo != 0)
                r.text(zeroPadded(seated->receiptNo, 5))
                    .now()
                    .text("OPERATOR1")
                    .text(terminal)
                    .hundredths(seated->fee * 100)
                    .hundredths(0);
            else
                r.null().null().null().null().null().null();
        });
    };
    // The first pass writes the cancelled records of suspended and previously registered
    // candidates in rank order, so their keys are lower than every current record's.
    for (const int k : round.byPosition) {
        const Plan& plan = round.plans[size_t(k)];
        if (plan.stage == Stage::Suspended)
            record(k, true, &plan, "Seat cancelled at the candidate's request");
        else if (plan.registeredBefore)
            record(k, false, nullptr, "Registration Cancel");
    }
    // The second pass writes the current record of each registered, waiting or seated candidate,
    // again in rank order.
    for (const int k : round.byPosition) {
        const Plan& plan = round.plans[size_t(k)];
        switch (plan.stage) {
        case Stage::Registered:
            record(k, false, nullptr, nullptr);
            break;
        case Stage::Waiting:
            record(k, true, nullptr, nullptr);
            break;
        case Stage::Allotted:
            record(k, true, &plan, nullptr);
            break;
        // Candidates at Stage None or Suspended have no current record.
        case Stage::None:
        case Stage::Suspended:
            break;
        }
    }
    return standing;
}

void writeInstruments(Script& script, const Round& round, const std::vector<int>& standing, int year)
{
    Insert insert(script, "studfee",
                  "fregcode, fappno, fexamregno, fddtype, fddno, fdddate, fddbank, fddbankcode, famount, fpaid");
    for (const int k : round.byPosition) {
        const Plan& plan = round.plans[size_t(k)];
        // Only candidates with a receipt paid anything. Each instrument names the candidate's
        // standing record key, so the counselling records must be written first.
        if (plan.receiptNo == 0)
            continue;
        // instrumentsOf is rebuilt from k and the plan alone, so these amounts sum to the plan's
        // fee, the receipt amount in the counselling record.
        for (const Instrument& instrument : instrumentsOf(k, plan, year)) {
            insert.add([&](Row& r) {
                r.number(standing[size_t(k)])
                    .text(appNoOf(k))
                    .text(examRegNoOf(k, year))
                    .text(std::string(1, instrument.type))
                    .text(instrument.number)
                    .text(instrument.date)
                    .text(std::string(instrument.bank->code) + " - " + instrument.bank->name)
                    .text(instrument.bank->code)
                    .hundredths(instrument.amount * 100)
                    .flag(true);
            });
        }
    }
}

// Declared ahead of writeOptions, which uses it; the definition comes further down.
[[noreturn]] void fail(const QString& message);

void writeOptions(Script& script, const Catalogue& catalogue, int count, int year)
{
    // Option choices by programme: 0 is the first, 1 the second. Second-shift offers and the
    // synthetic X branches are left out.
    std::vector<std::pair<const College*, const Offer*>> choices[2];
    for (const College& college : catalogue.colleges) {
        for (const Offer& offer : college.offers) {
            if (!offer.secondShift && offer.branch[0] != 'X')
                choices[offer.programme == kSecondProgramme ? 1 : 0].emplace_back(&college, &offer);
        }
    }
    Insert insert(script, "entoptions", "fappno, fcollcode, fdegree, fpriority, fseatstatus");
    for (int k = 0; k < count; ++k) {
        const Traits traits = traitsOf(k);
        if (!traits.hasOptions)
            continue;
        const auto& pool = choices[traits.secondProgramme ? 1 : 0];
        // The candidate is marked as having options (writeStudents): he gets at least one.
        if (pool.empty())
            fail(QStringLiteral("the catalogue offers no college for the options of a candidate"));
        Rng rng(std::uint64_t(k) * 5 + 11);
        // Three to five picks, fewer when the pool is smaller, so the distinct-pick loop below
        // always finishes.
        const int wanted = std::min<int>(int(pool.size()), rng.between(3, 5));
        // About 1 in 8 option holders has every entry marked as not interested for the second
        // round.
        const bool notInterested = rng.below(8) == 0;
        std::vector<size_t> picked;
        // Draws indices until enough are distinct; the order of picking becomes priority 1, 2 and
        // so on.
        while (int(picked.size()) < wanted) {
            const size_t choice = size_t(rng.below(int(pool.size())));
            if (std::find(picked.begin(), picked.end(), choice) == picked.end())
                picked.push_back(choice);
        }
        const std::string testId = examRegNoOf(k, year);
        for (size_t i = 0; i < picked.size(); ++i) {
            const auto& [college, offer] = pool[picked[i]];
            insert.add([&](Row& r) {
                // Each entry names the candidate by exam registration number.
                r.text(testId)
                    .text(college->code)
                    .text(offer->branch)
                    .number(static_cast<long long>(i) + 1)
                    .textOrNull(notInterested ? "2nd Round Not Interested" : "");
            });
        }
    }
}

std::string argon2idHash(const std::string& password)
{
    char hash[crypto_pwhash_STRBYTES];
    // crypto_pwhash_str writes a NUL-terminated encoded hash that includes a random salt, which is
    // why the stored hashes differ between runs.
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0) {
        std::fputs("counsel-demogen: out of memory while hashing a password\n", stderr);
        std::exit(1);
    }
    return hash;
}

// The encoding of passwords stored before the Argon2id hashes, kept for one user so that the
// upgrade at login can be shown: every character shifted by the password's length.
std::string legacyEncoded(const QString& password)
{
    // Adds the password's length in UTF-16 units to each unit: for "OPERATOR1", length 9, 'O'
    // becomes 'X'.
    QString encoded;
    for (const QChar c : password)
        encoded += QChar(char16_t(c.unicode() + password.size()));
    return encoded.toStdString();
}

// Every item of the main menu a supervisor works with, each name followed by "*": the
// transactions, reports, utilities, help and terminal registration.
constexpr const char* kSupervisorPermissions =
    "N1*N2*N2C*N21*N27*N22*N28*N23*N2F*N29*N25*N2A*N2I*N24*N2B*N2G*N2M*N2H*N2J*N2K*N2L*"
    "N3*N31*N32*N33*N34*N35*N36*N4*N41*N42*N43*N44*mnuhlpsearch*mnuconnect*NB*NB1*";

// Three users: an administrator, a supervisor and the counter operator named on every counselling
// record. The administrator's permission text is written as '' rather than NULL.
void writeUsers(Script& script)
{
    Insert insert(script, "masuser", "fusername, fpasswd, fname, frole, fsection, fpermission");
    insert.add([](Row& r) {
        r.text("ADMIN").text(argon2idHash("ADMIN")).text("Administrator").text("Administrator").text("ADMIN").text("");
    });
    insert.add([](Row& r) {
        r.text("QUENMAR").text(argon2idHash("QUENMAR")).text("Queue Manager").text("Supervisor").text("ADMIN").text(kSupervisorPermissions);
    });
    insert.add([](Row& r) {
        r.text("OPERATOR1")
            .text(legacyEncoded(QStringLiteral("OPERATOR1")))
            .text("Counter Operator One")
            .text("Operator")
            .text("COUNTER")
            .text("N2*N21*N22*N27*");
    });
}

// A passport-style placeholder: a coloured background, a silhouette and the initials.
bool writePhoto(const QString& path, const std::string& initials, int k)
{
    // A 120 by 150 pixel image.
    QImage image(120, 150, QImage::Format_RGB32);
    // The hue comes from mix(k) modulo 360, so each candidate's colour is the same in every run
    // but differs between candidates.
    const QColor background = QColor::fromHsv(int(mix(std::uint64_t(k)) % 360), 70, 225);
    image.fill(background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background.darker(160));
    painter.drawEllipse(QPointF(60, 62), 30, 34);
    painter.drawRoundedRect(QRectF(14, 104, 92, 70), 34, 34);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(24);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(30, 42, 60, 40), Qt::AlignCenter, QString::fromStdString(initials));
    painter.end();
    // JPEG at quality 85. Returns false when the file cannot be written.
    return image.save(path, "JPG", 85);
}

bool writePhotos(const QString& dir, const Round& round, int photoCount, int year)
{
    const QString photoDir = QDir(dir).filePath(QStringLiteral("photos"));
    // Creates DIR/photos and any missing parents; returns false when that fails.
    if (!QDir().mkpath(photoDir))
        return false;
    // Photos go to the photoCount best-ranked candidates in byPosition order, the same ones that
    // writeStudents gives a photo_path.
    for (int p = 0; p < photoCount; ++p) {
        const int k = round.byPosition[size_t(p)];
        const Person person = personOf(k, traitsOf(k), year);
        if (!writePhoto(QDir(photoDir).filePath(QString::fromStdString(appNoOf(k) + ".jpg")), person.initials, k))
            return false;
    }
    return true;
}

[[noreturn]] void fail(const QString& message)
{
    // Argument and setup problems end with status 2; write and hashing failures end with status 1.
    std::fprintf(stderr, "counsel-demogen: %s\n", qPrintable(message));
    std::exit(2);
}

int boundedInt(const QCommandLineParser& parser, const QString& name, int low, int high, int fallback)
{
    // An option that is not given yields the fallback. One that does not parse as a whole number,
    // or falls outside low to high, ends the program.
    if (!parser.isSet(name))
        return fallback;
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < low || value > high)
        fail(QStringLiteral("--%1 must be a whole number from %2 to %3").arg(name).arg(low).arg(high));
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    // Drawing the photos' initials needs a GUI application; without photos none is made, so
    // the generator also runs where no display plugin is installed.
    bool photos = false;
    // The raw arguments are scanned before any parser exists, because the application object, GUI
    // or not, has to be made first. The prefix test also catches "--photos=DIR".
    for (int i = 1; i < argc; ++i)
        photos = photos || std::strncmp(argv[i], "--photos", 8) == 0;
    std::unique_ptr<QCoreApplication> app;
    if (photos) {
        // Uses the offscreen platform unless one is already chosen, so drawing needs no display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("counsel-demogen"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a demo counselling round as SQL to stdout."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("candidates"), QStringLiteral("Number of candidates."), QStringLiteral("N")},
        {QStringLiteral("seats-rows"), QStringLiteral("Least number of seat-matrix rows."), QStringLiteral("M")},
        {QStringLiteral("photos"), QStringLiteral("Write candidate photos under DIR/photos."), QStringLiteral("DIR")},
        {QStringLiteral("photo-count"), QStringLiteral("Number of photos (default 50)."), QStringLiteral("K")},
        {QStringLiteral("year"), QStringLiteral("Admission year (default this year)."), QStringLiteral("YYYY")},
        {QStringLiteral("state"), QStringLiteral("fresh (default) or midround."), QStringLiteral("STATE")},
        {QStringLiteral("paid"),
         QStringLiteral("Share of the seated candidates (midround) that paid the fee, 0 (default) to 100."),
         QStringLiteral("PERCENT")},
    });
    parser.process(*app);

    if (!parser.isSet(QStringLiteral("candidates")))
        fail(QStringLiteral("--candidates N is required"));
    // A count of 0 is accepted and writes the masters and seat matrix with no candidates.
    const int count = boundedInt(parser, QStringLiteral("candidates"), 0, kMaxCandidates, 0);
    const int seatRows = boundedInt(parser, QStringLiteral("seats-rows"), 0, kMaxSeatRows, 0);
    // Defaults to the current year.
    const int year = boundedInt(parser, QStringLiteral("year"), 2000, 2099, QDate::currentDate().year());
    const QString state = parser.value(QStringLiteral("state")).isEmpty() ? QStringLiteral("fresh")
                                                                          : parser.value(QStringLiteral("state"));
    if (state != QLatin1String("fresh") && state != QLatin1String("midround"))
        fail(QStringLiteral("--state must be fresh or midround"));
    const int paidPercent = boundedInt(parser, QStringLiteral("paid"), 0, 100, 0);
    // photoCount never exceeds count, so the byPosition indices in writePhotos stay in range.
    const int photoCount = photos ? std::min(count, boundedInt(parser, QStringLiteral("photo-count"), 0,
                                                               kMaxCandidates, 50))
                                  : 0;

    // libsodium is initialised before writeUsers hashes any password.
    if (sodium_init() < 0)
        fail(QStringLiteral("libsodium could not be initialised"));

    // The seats are built before planning because planRound scales them and takes seats from them;
    // fees are collected only after, once seats are final.
    const Catalogue catalogue = buildCatalogue(seatRows);
    std::vector<SeatRow> seats = buildSeatMatrix(catalogue);
    const RankOrder order(count);
    Round round = planRound(count, state == QLatin1String("midround"), order, seats);
    collectFees(round, seats, paidPercent);

    // Photos are written before any SQL, so a photo failure ends the run before the script starts.
    if (photos && !writePhotos(parser.value(QStringLiteral("photos")), round, photoCount, year))
        fail(QStringLiteral("cannot write the photos under %1").arg(parser.value(QStringLiteral("photos"))));

    Script script;
    writeHeader(script, state, count, year);
    writeControl(script, year, round.lastAllotNo, round.lastReceiptNo);
    writeMasters(script, catalogue);
    writeUsers(script);
    // A COMMIT after each section ends its transaction, since autocommit is off for the session.
    script.line("COMMIT;");
    writeSeatMatrix(script, seats);
    script.line("COMMIT;");
    writeStudents(script, round, order, seats, year, photoCount);
    script.line("COMMIT;");
    // The standing record keys go to the instruments, so the counselling records have to be
    // written before them.
    const std::vector<int> standing = writeCounsellingRecords(script, round, order, seats, year);
    script.line("COMMIT;");
    writeInstruments(script, round, standing, year);
    script.line("COMMIT;");
    writeOptions(script, catalogue, count, year);
    writeFooter(script);
    // Returning destroys the Script, which flushes the last statements to stdout.
    return 0;
}

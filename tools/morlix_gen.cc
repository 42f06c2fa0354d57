// morlix_gen: writes the input tables core.dbf, cs.dbf and au.dbf of a
// generated set of papers, for examples, end-to-end tests and benchmarks.
//
//   morlix_gen --papers N --seed S --profile realistic|edge --out DIR
//              [--memo] [--char-py] [--overflow] [--narrow] [--numeric-nr]
//
// realistic: a download of N papers as a user would bring it: Zipf-like
//   journal sizes (about 40 journals per 1,000 papers, at most 9,999), five to
//   ten publication years, mostly articles, skewed citation counts, 1 to 6
//   addresses and 1 to 10 authors per paper, about 1 KB per paper record.
// edge: a fixed set of awkward papers (compound and odd document types,
//   blank and duplicate keys, deleted records, ties, singleton sets, case
//   variants, keys longer than the aggregation widths, blank and negative
//   citation counts), followed by papers drawn from tiny pools so that ties
//   and duplicates abound, up to N papers in all.
// --memo adds a memo field (core.dbt); --char-py stores py as text.
// --narrow makes the key fields narrower than the aggregation tables' keys
//   (so 100, cs 60, country 30, au 30) and nr of cs narrower (12) and of au
//   wider (18) than core's (15), so that nr is sought by its beginning or
//   cut; --numeric-nr stores nr as a number (N 15, written with the
//   leading zeros of its digits).
// --overflow (edge only) widens tc to N 10 and adds, at random places among
//   the pool papers, papers whose values do not fit the run's fields: tiny
//   journal sets whose counts nearly cancel (normalised scores too wide),
//   counts of a million and more under one source title (too wide for the
//   address and author tables; their sum too wide for the source titles),
//   and a paper with over a hundred addresses and authors of one
//   institution, country and author (sums too wide for their tables).
//
// The same arguments give the same records: everything is drawn from one
// seeded generator of our own.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/table/dbf_file.h"
#include "platform/table/field_codec.h"

namespace {

using platform::DbfFile;
using platform::FieldDef;

// xoshiro256** seeded through splitmix64.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) {
    for (auto& s : state_) {
      seed += 0x9e3779b97f4a7c15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      s = z ^ (z >> 31);
    }
  }

  std::uint64_t Next() {
    const std::uint64_t result = Rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = Rotl(state_[3], 45);
    return result;
  }

  // Uniform in [0, n).
  std::uint32_t Below(std::uint32_t n) {
    return static_cast<std::uint32_t>(((Next() >> 32) * n) >> 32);
  }
  // Uniform in [lo, hi].
  int Between(int lo, int hi) {
    return lo +
           static_cast<int>(Below(static_cast<std::uint32_t>(hi - lo + 1)));
  }
  // Uniform in (0, 1).
  double Unit() {
    return (static_cast<double>(Next() >> 11) + 0.5) * 0x1.0p-53;
  }
  bool Chance(double p) { return Unit() < p; }

  // Index in [0, n) with weight 1 / (k + q) for rank k = 1..n: the inverse
  // of the continuous distribution, so no table is needed.
  std::uint32_t Zipf(std::uint32_t n, double q) {
    const double r = (1 + q) * std::pow((n + q) / (1 + q), Unit()) - q;
    const auto k = static_cast<std::uint32_t>(r);
    return std::min(k, n - 1);
  }

  // One of `weights.size()` outcomes with the given integer weights.
  template <std::size_t N>
  std::size_t Pick(const int (&weights)[N]) {
    int total = 0;
    for (int w : weights) total += w;
    int x = static_cast<int>(Below(static_cast<std::uint32_t>(total)));
    for (std::size_t i = 0; i < N; ++i) {
      if (x < weights[i]) return i;
      x -= weights[i];
    }
    return N - 1;
  }

 private:
  static std::uint64_t Rotl(std::uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
  }
  std::uint64_t state_[4];
};

// A text assembled in place, without allocations; cut at its capacity.
class TextBuf {
 public:
  TextBuf& Clear() {
    size_ = 0;
    return *this;
  }
  TextBuf& Add(std::string_view s) {
    const std::size_t n = std::min(s.size(), kCapacity - size_);
    std::memcpy(buf_ + size_, s.data(), n);
    size_ += n;
    return *this;
  }
  TextBuf& Add(char c) {
    if (size_ < kCapacity) buf_[size_++] = c;
    return *this;
  }
  // Decimal digits of `v`, zero-padded to `width`.
  TextBuf& AddNumber(std::uint64_t v, int width = 0) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    for (int pad = width - static_cast<int>(end - digits); pad > 0; --pad)
      Add('0');
    return Add(
        std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  // Upper-cases a to z from position `from` on.
  void Upper(std::size_t from = 0) {
    for (std::size_t i = from; i < size_; ++i)
      if (buf_[i] >= 'a' && buf_[i] <= 'z')
        buf_[i] = static_cast<char>(buf_[i] - 32);
  }
  void Lower(std::size_t from = 0) {
    for (std::size_t i = from; i < size_; ++i)
      if (buf_[i] >= 'A' && buf_[i] <= 'Z')
        buf_[i] = static_cast<char>(buf_[i] + 32);
  }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {buf_, size_}; }

 private:
  static constexpr std::size_t kCapacity = 4096;
  char buf_[kCapacity];
  std::size_t size_ = 0;
};

// Field definitions of a table in order, each Add returning its position.
class Layout {
 public:
  int Add(const char* name, char type, std::uint32_t length,
          std::uint32_t decimals = 0) {
    fields_.push_back(FieldDef{name, type, length, decimals});
    return static_cast<int>(fields_.size()) - 1;
  }
  const std::vector<FieldDef>& fields() const { return fields_; }

 private:
  std::vector<FieldDef> fields_;
};

[[noreturn]] void Fail(const std::string& what,
                       const platform::Status& status) {
  std::fprintf(stderr, "morlix_gen: %s: error %d: %s\n", what.c_str(),
               static_cast<int>(status.code()), status.message().c_str());
  std::exit(1);
}

// One output table and its reusable record buffer.
class TableWriter {
 public:
  TableWriter(const std::filesystem::path& dir, const char* file,
              const Layout& layout) {
    const std::string path = (dir / file).string();
    platform::Status s = DbfFile::Create(path, file, layout.fields(), &table_);
    if (!s.ok()) Fail(path, s);
    record_.assign(table_->record_length(), ' ');
  }

  void Begin() { std::fill(record_.begin(), record_.end(), ' '); }
  void MarkDeleted() { record_[0] = '*'; }
  // Texts are cut to the field's width, as a download cuts them.
  void Text(int field, std::string_view text) {
    (void)platform::EncodeCharacter(text, Span(field));
  }
  void Number(int field, double value) {
    if (!platform::EncodeNumeric(value, 0, Span(field))) {
      std::fprintf(stderr, "morlix_gen: %g does not fit its field\n", value);
      std::exit(1);
    }
  }
  // A key as text, or, in a numeric field, as its digits right-aligned
  // (leading zeros kept, "" blank).
  void Nr(int field, std::string_view text) {
    const auto& f = table_->fields()[static_cast<std::size_t>(field)];
    if (f.type == 'N') {
      RawNumber(field, text);
    } else {
      Text(field, text);
    }
  }
  // Right-aligned raw text in a numeric field ("" leaves it blank).
  void RawNumber(int field, std::string_view text) {
    auto out = Span(field);
    const std::size_t n = std::min(text.size(), out.size());
    std::memcpy(out.data() + out.size() - n, text.data(), n);
  }
  void Memo(int field, std::string_view text) {
    platform::Status s = table_->WriteMemo(text, Span(field));
    if (!s.ok()) Fail(table_->path(), s);
  }
  void Append() {
    platform::Status s = table_->AppendRecord(record_);
    if (!s.ok()) Fail(table_->path(), s);
  }
  void Close() {
    platform::Status s = table_->Close();
    if (!s.ok()) Fail(table_->path(), s);
  }

 private:
  std::span<std::uint8_t> Span(int field) {
    const auto& f = table_->fields()[static_cast<std::size_t>(field)];
    return std::span<std::uint8_t>(record_).subspan(f.offset, f.length);
  }

  std::unique_ptr<DbfFile> table_;
  std::vector<std::uint8_t> record_;
};

// --- Word pools ---------------------------------------------------------

// Journal title parts, each with the abbreviation a citation index gives it.
struct Part {
  std::string_view word;
  std::string_view abbrev;
};

constexpr Part kJournalHeads[] = {
    {"JOURNAL OF", "J"},
    {"ANNALS OF", "ANN"},
    {"ADVANCES IN", "ADV"},
    {"INTERNATIONAL JOURNAL OF", "INT J"},
    {"EUROPEAN JOURNAL OF", "EUR J"},
    {"AMERICAN JOURNAL OF", "AM J"},
    {"REVIEWS IN", "REV"},
    {"PROGRESS IN", "PROG"},
    {"ARCHIVES OF", "ARCH"},
    {"CURRENT OPINION IN", "CURR OPIN"},
    {"BULLETIN OF", "B"},
    {"TRANSACTIONS ON", "T"},
};
constexpr Part kJournalQualifiers[] = {
    {"", ""},
    {"APPLIED", "APPL"},
    {"THEORETICAL", "THEOR"},
    {"EXPERIMENTAL", "EXP"},
    {"CLINICAL", "CLIN"},
    {"COMPUTATIONAL", "COMPUT"},
    {"MOLECULAR", "MOL"},
    {"ENVIRONMENTAL", "ENVIRON"},
    {"ANALYTICAL", "ANAL"},
    {"STRUCTURAL", "STRUCT"},
    {"MEDICAL", "MED"},
    {"INDUSTRIAL", "IND"},
    {"QUANTITATIVE", "QUANT"},
    {"BIOLOGICAL", "BIOL"},
};
constexpr Part kJournalSubjects[] = {
    {"PHYSICS", "PHYS"},
    {"CHEMISTRY", "CHEM"},
    {"BIOLOGY", "BIOL"},
    {"MATHEMATICS", "MATH"},
    {"ECONOMICS", "ECON"},
    {"PSYCHOLOGY", "PSYCHOL"},
    {"NEUROSCIENCE", "NEUROSCI"},
    {"IMMUNOLOGY", "IMMUNOL"},
    {"GENETICS", "GENET"},
    {"ECOLOGY", "ECOL"},
    {"GEOLOGY", "GEOL"},
    {"ASTRONOMY", "ASTRON"},
    {"MATERIALS SCIENCE", "MAT SCI"},
    {"ENGINEERING", "ENG"},
    {"COMPUTER SCIENCE", "COMPUT SCI"},
    {"ONCOLOGY", "ONCOL"},
    {"CARDIOLOGY", "CARDIOL"},
    {"MICROBIOLOGY", "MICROBIOL"},
    {"PHARMACOLOGY", "PHARMACOL"},
    {"SOCIOLOGY", "SOCIOL"},
    {"STATISTICS", "STAT"},
    {"OPTICS", "OPT"},
    {"ACOUSTICS", "ACOUST"},
    {"HYDROLOGY", "HYDROL"},
    {"NUTRITION", "NUTR"},
    {"ENTOMOLOGY", "ENTOMOL"},
    {"BOTANY", "BOT"},
    {"ZOOLOGY", "ZOOL"},
    {"EPIDEMIOLOGY", "EPIDEMIOL"},
    {"RADIOLOGY", "RADIOL"},
};
constexpr Part kJournalTails[] = {
    {"", ""},
    {"A", "A"},
    {"B", "B"},
    {"C", "C"},
    {"LETTERS", "LETT"},
    {"RESEARCH", "RES"},
    {"REPORTS", "REP"},
    {"METHODS", "METHODS"},
};

constexpr std::string_view kPublishers[] = {
    "ELSEVIER SCIENCE BV",
    "SPRINGER",
    "WILEY-BLACKWELL",
    "AMER CHEMICAL SOC",
    "IOP PUBLISHING LTD",
    "OXFORD UNIV PRESS",
    "TAYLOR & FRANCIS LTD",
    "AMER PHYSICAL SOC",
    "NATURE PUBLISHING GROUP",
    "CAMBRIDGE UNIV PRESS",
    "PERGAMON-ELSEVIER SCIENCE LTD",
    "IEEE-INST ELECTRICAL ELECTRONICS ENGINEERS INC",
};

constexpr std::string_view kWords[] = {
    "analysis",     "effect",       "model",      "structure",   "dynamics",
    "protein",      "cell",         "expression", "temperature", "surface",
    "network",      "growth",       "response",   "mechanism",   "function",
    "evidence",     "patients",     "treatment",  "risk",        "association",
    "study",        "properties",   "synthesis",  "design",      "control",
    "optimal",      "novel",        "quantum",    "magnetic",    "thermal",
    "genetic",      "molecular",    "spatial",    "temporal",    "nonlinear",
    "stochastic",   "high",         "low",        "pressure",    "energy",
    "transport",    "membrane",     "receptor",   "signaling",   "pathway",
    "tumor",        "inflammation", "soil",       "climate",     "water",
    "carbon",       "nitrogen",     "oxide",      "thin",        "films",
    "graphene",     "polymer",      "catalyst",   "reaction",    "kinetics",
    "spectroscopy", "imaging",      "resolution", "algorithm",   "estimation",
    "inference",    "regression",   "survey",     "population",  "species",
    "diversity",    "evolution",    "selection",  "adaptation",  "children",
    "cohort",       "trial",        "randomized", "outcomes",    "mortality",
    "stress",       "behavior",     "learning",   "memory",      "brain",
    "neurons",      "plasticity",   "market",     "policy",      "labor",
    "firms",        "trade",        "income",     "education",   "health",
    "of",           "in",           "the",        "and",         "for",
    "with",         "on",           "from",       "by",          "under",
};

constexpr std::string_view kLanguages[] = {
    "English", "German", "French", "Spanish", "Chinese", "Russian", "Japanese"};
constexpr int kLanguageWeights[] = {930, 20, 15, 10, 10, 10, 5};

constexpr std::string_view kMonths[] = {"JAN", "FEB", "MAR", "APR",
                                        "MAY", "JUN", "JUL", "AUG",
                                        "SEP", "OCT", "NOV", "DEC"};

// Document types as a download spells them, with their shares in 1,000.
constexpr std::string_view kDocTypes[] = {
    "Article",
    "Review",
    "Proceedings Paper",
    "Letter",
    "Editorial Material",
    "Meeting Abstract",
    "Article; Proceedings Paper",
    "Review; Book Chapter",
    "Article; Book Chapter",
    "Note",
    "Correction",
    "Book Review",
    "Article; Early Access",
};
constexpr int kDocTypeWeights[] = {700, 80, 55, 30, 40, 30, 30,
                                   5,   5,  8,  7,  5,  5};

struct City {
  std::string_view city;
  std::string_view postal;  // state or postal code before the country, or ""
  std::string_view country;
};

constexpr City kCities[] = {
    {"Berlin", "", "Germany"},
    {"Munich", "", "Germany"},
    {"Heidelberg", "", "Germany"},
    {"Hamburg", "", "Germany"},
    {"Cambridge", "MA 02139", "USA"},
    {"Stanford", "CA 94305", "USA"},
    {"Berkeley", "CA 94720", "USA"},
    {"New York", "NY 10027", "USA"},
    {"Chicago", "IL 60637", "USA"},
    {"Houston", "TX 77030", "USA"},
    {"Seattle", "WA 98195", "USA"},
    {"Boston", "MA 02115", "USA"},
    {"Ann Arbor", "MI 48109", "USA"},
    {"Pittsburgh", "PA 15213", "USA"},
    {"London", "", "England"},
    {"Oxford", "", "England"},
    {"Manchester", "", "England"},
    {"Edinburgh", "", "Scotland"},
    {"Paris", "", "France"},
    {"Lyon", "", "France"},
    {"Grenoble", "", "France"},
    {"Zurich", "", "Switzerland"},
    {"Lausanne", "", "Switzerland"},
    {"Vienna", "", "Austria"},
    {"Amsterdam", "", "Netherlands"},
    {"Leiden", "", "Netherlands"},
    {"Utrecht", "", "Netherlands"},
    {"Copenhagen", "", "Denmark"},
    {"Stockholm", "", "Sweden"},
    {"Uppsala", "", "Sweden"},
    {"Helsinki", "", "Finland"},
    {"Oslo", "", "Norway"},
    {"Madrid", "", "Spain"},
    {"Barcelona", "", "Spain"},
    {"Rome", "", "Italy"},
    {"Milan", "", "Italy"},
    {"Padua", "", "Italy"},
    {"Warsaw", "", "Poland"},
    {"Prague", "", "Czech Republic"},
    {"Budapest", "", "Hungary"},
    {"Beijing", "", "Peoples R China"},
    {"Shanghai", "", "Peoples R China"},
    {"Hangzhou", "", "Peoples R China"},
    {"Wuhan", "", "Peoples R China"},
    {"Nanjing", "", "Peoples R China"},
    {"Tokyo", "", "Japan"},
    {"Kyoto", "", "Japan"},
    {"Osaka", "", "Japan"},
    {"Seoul", "", "South Korea"},
    {"Taipei", "", "Taiwan"},
    {"Singapore", "", "Singapore"},
    {"Sydney", "NSW 2006", "Australia"},
    {"Melbourne", "Vic 3010", "Australia"},
    {"Toronto", "ON", "Canada"},
    {"Montreal", "PQ", "Canada"},
    {"Vancouver", "BC", "Canada"},
    {"Sao Paulo", "", "Brazil"},
    {"Mexico City", "", "Mexico"},
    {"Moscow", "", "Russia"},
    {"Jerusalem", "", "Israel"},
    {"Bangalore", "", "India"},
    {"Cape Town", "", "South Africa"},
};

struct Dept {
  std::string_view name;
  std::string_view abbrev;  // as the country field repeats it
};

constexpr Dept kDepts[] = {
    {"Dept Phys", "Dept Phys"},
    {"Dept Chem", "Dept Chem"},
    {"Dept Biol", "Dept Biol"},
    {"Dept Math", "Dept Math"},
    {"Dept Comp Sci", "Dept Comp Sci"},
    {"Dept Econ", "Dept Econ"},
    {"Dept Psychol", "Dept Psychol"},
    {"Dept Med", "Dept Med"},
    {"Dept Neurol", "Dept Neurol"},
    {"Dept Mat Sci", "Dept Mat Sci"},
    {"Sch Engn", "Sch Engn"},
    {"Inst Theoret Phys", "Inst Theoret Phys"},
    {"Dept Earth Sci", "Dept Earth Sci"},
    {"Dept Ecol & Evolut", "Dept Ecol & Evolut"},
    {"Div Cardiol", "Div Cardiol"},
    {"Dept Stat", "Dept Stat"},
    {"Fac Med", "Fac Med"},
    {"Dept Pharmacol", "Dept Pharmacol"},
    {"Dept Elect Engn", "Dept Elect Engn"},
    {"Lab Mol Biol", "Lab Mol Biol"},
};

constexpr std::string_view kInstKinds[] = {
    "Univ ",          "Tech Univ ", "Univ Hosp ",
    "Natl Inst Sci ", "Res Ctr ",   "Inst Adv Studies ",
};

constexpr std::string_view kSyllables[] = {
    "ba",  "ber", "chen", "da", "do",  "el", "fa",   "ger", "ha",
    "hof", "ka",  "kow",  "la", "lin", "ma", "man",  "mi",  "mu",
    "na",  "ner", "no",   "pe", "ra",  "ri", "ro",   "sa",  "sch",
    "son", "ta",  "ter",  "to", "va",  "wa", "wang", "yo",  "zu",
};

// Fields that tell apart the further institutions of one city.
constexpr std::string_view kInstFields[] = {"Phys", "Chem", "Biol",
                                            "Mol",  "Appl", "Comp"};

// --- Realistic profile --------------------------------------------------

struct Options {
  std::uint64_t papers = 0;
  std::uint64_t seed = 1;
  std::string profile = "realistic";
  std::filesystem::path out = ".";
  bool memo = false;
  bool char_py = false;
  bool overflow = false;
  bool narrow = false;
  bool numeric_nr = false;
};

// The nr field of a table: numeric with --numeric-nr, else text of `width`.
std::pair<char, std::uint32_t> NrField(const Options& o, std::uint32_t width) {
  if (o.numeric_nr) return {'N', 15};
  return {'C', o.narrow ? width : 15};
}

struct Journal {
  std::string so;
  std::string j9;
  std::string ji;
  std::string sn;
  std::uint32_t publisher;
};

// Journal number k (0-based) names a distinct combination of title parts.
std::vector<Journal> MakeJournals(std::uint32_t count, Rng& rng) {
  constexpr std::uint64_t kHeads = std::size(kJournalHeads);
  constexpr std::uint64_t kQuals = std::size(kJournalQualifiers);
  constexpr std::uint64_t kSubjects = std::size(kJournalSubjects);
  constexpr std::uint64_t kTails = std::size(kJournalTails);
  constexpr std::uint64_t kCombos = kHeads * kQuals * kSubjects * kTails;
  std::vector<Journal> journals;
  journals.reserve(count);
  // A multiplier coprime with the number of combinations spreads the
  // journals of a small set over the whole vocabulary.
  constexpr std::uint64_t kStride = 7919;
  static_assert(kCombos % kStride != 0);
  const std::uint64_t start = rng.Next() % kCombos;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint64_t combo = (start + k * kStride) % kCombos;
    const std::uint32_t round = static_cast<std::uint32_t>(k / kCombos);
    const Part& head = kJournalHeads[combo % kHeads];
    const Part& qual = kJournalQualifiers[combo / kHeads % kQuals];
    const Part& subj = kJournalSubjects[combo / kHeads / kQuals % kSubjects];
    const Part& tail = kJournalTails[combo / kHeads / kQuals / kSubjects];
    Journal j;
    TextBuf so, j9;
    so.Add(head.word).Add(' ');
    j9.Add(head.abbrev).Add(' ');
    if (!qual.word.empty()) {
      so.Add(qual.word).Add(' ');
      j9.Add(qual.abbrev).Add(' ');
    }
    so.Add(subj.word);
    j9.Add(subj.abbrev);
    if (!tail.word.empty()) {
      so.Add(' ').Add(tail.word);
      j9.Add(' ').Add(tail.abbrev);
    }
    if (round > 0) {  // more journals than combinations: number the series
      so.Add(" SERIES ").AddNumber(round);
      j9.Add(" SER ").AddNumber(round);
    }
    j.so = so.view();
    j.j9 = j9.view();
    // The ISO abbreviation: the same words in title case.
    j.ji = j.j9;
    bool word_start = true;
    for (char& c : j.ji) {
      if (!word_start && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      word_start = c == ' ';
    }
    TextBuf sn;
    sn.AddNumber(rng.Below(10000), 4).Add('-').AddNumber(rng.Below(1000), 3);
    const std::uint32_t check = rng.Below(11);
    sn.Add(check == 10 ? 'X' : static_cast<char>('0' + check));
    j.sn = sn.view();
    j.publisher = rng.Below(static_cast<std::uint32_t>(std::size(kPublishers)));
    journals.push_back(std::move(j));
  }
  return journals;
}

struct Institution {
  std::string name;
  std::uint32_t city;
};

std::vector<Institution> MakeInstitutions(std::uint32_t count, Rng& rng) {
  std::vector<Institution> insts;
  insts.reserve(count);
  constexpr auto kCityCount = static_cast<std::uint32_t>(std::size(kCities));
  for (std::uint32_t k = 0; k < count; ++k) {
    Institution inst;
    inst.city = rng.Below(kCityCount);
    TextBuf name;
    const auto kind = kInstKinds[rng.Below(
        static_cast<std::uint32_t>(std::size(kInstKinds)))];
    name.Add(kind).Add(kCities[inst.city].city);
    if (k >= kCityCount * std::size(kInstKinds) / 2) {
      // Further institutions of a city get a field and a number.
      name.Add(' ')
          .Add(kInstFields[k % std::size(kInstFields)])
          .Add(' ')
          .AddNumber(k % 97 + 1);
    }
    inst.name = name.view();
    insts.push_back(std::move(inst));
  }
  return insts;
}

// "Lastname, AB" of person p; `variant` 1 writes it in capitals, 2 with a
// lower-case name, as another download of the same person might.
void AuthorName(std::uint64_t p, int variant, TextBuf& out) {
  constexpr std::uint64_t kSyl = std::size(kSyllables);
  std::uint64_t x = p * 0x9e3779b97f4a7c15ULL >> 20;
  out.Clear();
  const int syllables = 2 + static_cast<int>(x % 2);
  x /= 2;
  for (int i = 0; i < syllables; ++i) {
    out.Add(kSyllables[x % kSyl]);
    x /= kSyl;
  }
  out.Upper(0);
  out.Lower(1);
  out.Add(", ");
  out.Add(static_cast<char>('A' + x % 26));
  x /= 26;
  if (x % 3 != 0) out.Add(static_cast<char>('A' + (x / 3) % 26));
  if (variant == 1) out.Upper();
  if (variant == 2) out.Lower();
}

// Words from the pool until the text is about `length` long.
void Words(Rng& rng, std::size_t length, TextBuf& out) {
  out.Clear();
  while (out.size() < length) {
    if (out.size() > 0) out.Add(' ');
    out.Add(kWords[rng.Below(static_cast<std::uint32_t>(std::size(kWords)))]);
  }
  out.Upper(0);  // a capital first letter: all the pool's words are lower case
  out.Lower(1);
}

// Citation count: a quarter to a half uncited (more in recent years), then
// a Pareto tail that reaches the thousands.
int CitationCount(Rng& rng, int age, double weight) {
  const double uncited = 0.45 - 0.03 * std::min(age, 8);
  if (rng.Chance(uncited)) return 0;
  const double scale = (0.8 + 0.7 * age) * weight;
  const double x = scale * std::pow(rng.Unit(), -1.0 / 1.3);
  return static_cast<int>(std::min(x, 25000.0)) + 1;
}

struct CoreFields {
  int nr, pt, ti, so, j9, ji, la, dt, de, ab, memo, pu, sn, pd, py, vl, is, bp,
      ep, di, pg, tc;
};

Layout CoreLayout(const Options& o, std::uint32_t so_width, CoreFields* f) {
  Layout l;
  const auto [nr_type, nr_width] = NrField(o, 15);
  f->nr = l.Add("NR", nr_type, nr_width);
  f->pt = l.Add("PT", 'C', 1);
  f->ti = l.Add("TI", 'C', 200);
  f->so = l.Add("SO", 'C', so_width);
  f->j9 = l.Add("J9", 'C', 29);
  f->ji = l.Add("JI", 'C', 40);
  f->la = l.Add("LA", 'C', 12);
  f->dt = l.Add("DT", 'C', 60);
  f->de = l.Add("DE", 'C', 120);
  f->ab = l.Add("AB", 'C', 254);
  f->memo = o.memo ? l.Add("ABSTRACT", 'M', 10) : -1;
  f->pu = l.Add("PU", 'C', 60);
  f->sn = l.Add("SN", 'C', 9);
  f->pd = l.Add("PD", 'C', 8);
  f->py = o.char_py ? l.Add("PY", 'C', 4) : l.Add("PY", 'N', 4);
  f->vl = l.Add("VL", 'C', 6);
  f->is = l.Add("IS", 'C', 6);
  f->bp = l.Add("BP", 'C', 8);
  f->ep = l.Add("EP", 'C', 8);
  f->di = l.Add("DI", 'C', 50);
  f->pg = l.Add("PG", 'N', 4);
  f->tc = l.Add("TC", 'N', o.overflow ? 10 : 6);
  return l;
}

struct CsFields {
  int nr, cs, country;
};
Layout CsLayout(const Options& o, std::uint32_t cs_width,
                std::uint32_t country_width, CsFields* f) {
  Layout l;
  const auto [nr_type, nr_width] = NrField(o, 12);
  f->nr = l.Add("NR", nr_type, nr_width);
  f->cs = l.Add("CS", 'C', cs_width);
  f->country = l.Add("COUNTRY", 'C', country_width);
  return l;
}

struct AuFields {
  int nr, au;
};
Layout AuLayout(const Options& o, std::uint32_t au_width, AuFields* f) {
  Layout l;
  const auto [nr_type, nr_width] = NrField(o, 18);
  f->nr = l.Add("NR", nr_type, nr_width);
  f->au = l.Add("AU", 'C', au_width);
  return l;
}

// The three tables being written, with their field positions.
struct Output {
  CoreFields cf;
  CsFields sf;
  AuFields af;
  std::unique_ptr<TableWriter> core, cs, au;

  Output(const Options& o, std::uint32_t so_width, std::uint32_t cs_width,
         std::uint32_t country_width, std::uint32_t au_width) {
    std::error_code ec;
    std::filesystem::create_directories(o.out, ec);
    if (o.narrow) {
      so_width = 100;
      cs_width = 60;
      country_width = 30;
      au_width = 30;
    }
    core = std::make_unique<TableWriter>(o.out, "core.dbf",
                                         CoreLayout(o, so_width, &cf));
    cs = std::make_unique<TableWriter>(
        o.out, "cs.dbf", CsLayout(o, cs_width, country_width, &sf));
    au = std::make_unique<TableWriter>(o.out, "au.dbf",
                                       AuLayout(o, au_width, &af));
  }
  void Close() {
    core->Close();
    cs->Close();
    au->Close();
  }
};

void Realistic(const Options& o) {
  Rng rng(o.seed);
  Output out(o, 254, 150, 50, 40);
  const auto n = static_cast<std::uint32_t>(o.papers);
  // The run numbers journals in a field four digits wide: beyond 9,999
  // journals it stops at an error alert, so large sets keep below that.
  const std::uint32_t journal_count =
      std::clamp<std::uint32_t>(n / 25, 1, 9999);
  const std::vector<Journal> journals = MakeJournals(journal_count, rng);
  const std::vector<Institution> insts =
      MakeInstitutions(std::max<std::uint32_t>(20, n / 40), rng);
  const std::uint64_t people = std::max<std::uint64_t>(50, n * 3 / 2);
  const int years = 5 + static_cast<int>(o.seed % 6);
  const int first_year = 2006 + static_cast<int>(o.seed / 6 % 8);
  const int last_year = first_year + years - 1;

  // Volumes of a journal follow the year; issues and pages are drawn.
  TextBuf text, memo_text;
  std::uint64_t nr = 100000 + rng.Below(900000);
  for (std::uint32_t i = 0; i < n; ++i) {
    nr += 1 + rng.Below(40);
    TextBuf nr_text;
    nr_text.AddNumber(nr, 15);
    const Journal& journal = journals[rng.Zipf(journal_count, 5.0)];
    const std::size_t dt = rng.Pick(kDocTypeWeights);
    const int year = rng.Between(first_year, last_year);
    const double weight = dt == 1                                      ? 2.5
                          : (dt == 3 || dt == 4 || dt == 5 || dt >= 9) ? 0.2
                                                                       : 1.0;
    const int tc = CitationCount(rng, last_year + 1 - year, weight);

    TableWriter& core = *out.core;
    core.Begin();
    if (rng.Chance(0.001)) core.MarkDeleted();
    core.Nr(out.cf.nr, nr_text.view());
    core.Text(out.cf.pt, "J");
    Words(rng, 40 + rng.Below(150), text);
    core.Text(out.cf.ti, text.view());
    core.Text(out.cf.so, journal.so);
    core.Text(out.cf.j9, journal.j9);
    core.Text(out.cf.ji, journal.ji);
    core.Text(out.cf.la, kLanguages[rng.Pick(kLanguageWeights)]);
    core.Text(out.cf.dt, kDocTypes[dt]);
    text.Clear();
    for (int k = 3 + rng.Between(0, 3); k > 0; --k) {
      if (text.size() > 0) text.Add("; ");
      text.Add(kWords[rng.Below(90)]);
      if (rng.Chance(0.5)) text.Add(' ').Add(kWords[rng.Below(90)]);
    }
    core.Text(out.cf.de, text.view());
    Words(rng, 120 + rng.Below(134), text);
    text.Add('.');
    core.Text(out.cf.ab, text.view());
    if (o.memo && !rng.Chance(0.1)) {
      Words(rng, 300 + rng.Below(1200), memo_text);
      core.Memo(out.cf.memo, memo_text.view());
    }
    core.Text(out.cf.pu, kPublishers[journal.publisher]);
    core.Text(out.cf.sn, journal.sn);
    text.Clear().Add(kMonths[rng.Below(12)]);
    if (rng.Chance(0.5)) text.Add(' ').AddNumber(1 + rng.Below(28));
    core.Text(out.cf.pd, text.view());
    if (o.char_py) {
      text.Clear().AddNumber(static_cast<std::uint64_t>(year));
      core.Text(out.cf.py, text.view());
    } else {
      core.Number(out.cf.py, year);
    }
    text.Clear().AddNumber(
        static_cast<std::uint64_t>(year - 1990 + journal.publisher));
    core.Text(out.cf.vl, text.view());
    text.Clear().AddNumber(1 + rng.Below(24));
    core.Text(out.cf.is, text.view());
    const std::uint32_t begin = 1 + rng.Below(9000);
    const std::uint32_t pages =
        dt == 0 || dt == 1 ? 4 + rng.Below(20) : 1 + rng.Below(3);
    text.Clear().AddNumber(begin);
    core.Text(out.cf.bp, text.view());
    text.Clear().AddNumber(begin + pages - 1);
    core.Text(out.cf.ep, text.view());
    text.Clear().Add("10.").AddNumber(1000 + journal.publisher * 7).Add('/');
    for (char c : journal.j9.substr(0, 6))
      if (c != ' ') text.Add(c);
    text.Add('.').AddNumber(static_cast<std::uint64_t>(year));
    text.Add('.').AddNumber(nr % 100000, 5);
    text.Lower();
    core.Text(out.cf.di, text.view());
    core.Number(out.cf.pg, pages);
    core.Number(out.cf.tc, tc);
    core.Append();

    // Addresses: institutions by a skewed choice, a department each.
    constexpr int kAddressWeights[] = {30, 25, 18, 12, 8, 7};
    const std::size_t addresses = 1 + rng.Pick(kAddressWeights);
    for (std::size_t a = 0; a < addresses; ++a) {
      const Institution& inst =
          insts[rng.Zipf(static_cast<std::uint32_t>(insts.size()), 3.0)];
      const City& city = kCities[inst.city];
      const Dept& dept =
          kDepts[rng.Below(static_cast<std::uint32_t>(std::size(kDepts)))];
      TableWriter& cs = *out.cs;
      cs.Begin();
      cs.Nr(out.sf.nr, nr_text.view());
      text.Clear().Add(inst.name).Add(", ").Add(dept.name).Add(", ").Add(
          city.city);
      if (!city.postal.empty()) text.Add(' ').Add(city.postal);
      text.Add(", ").Add(city.country);
      cs.Text(out.sf.cs, text.view());
      text.Clear();
      if (rng.Chance(0.4)) text.Add(dept.abbrev).Add(", ");
      text.Add(city.country);
      cs.Text(out.sf.country, text.view());
      cs.Append();
    }

    // Authors: a skewed choice of people; now and then the same person in
    // another letter case.
    constexpr int kAuthorWeights[] = {8, 14, 16, 15, 13, 10, 8, 6, 5, 5};
    const std::size_t authors = 1 + rng.Pick(kAuthorWeights);
    for (std::size_t a = 0; a < authors; ++a) {
      const std::uint64_t person =
          rng.Zipf(static_cast<std::uint32_t>(people), 100.0);
      const int variant =
          rng.Chance(0.03) ? 1 + static_cast<int>(rng.Below(2)) : 0;
      AuthorName(person, variant, text);
      TableWriter& au = *out.au;
      au.Begin();
      au.Nr(out.af.nr, nr_text.view());
      au.Text(out.af.au, text.view());
      au.Append();
    }
  }
  out.Close();
}

// --- Edge profile -------------------------------------------------------

struct EdgePaper {
  std::string_view nr;
  std::string_view j9;
  std::string_view so;
  std::string_view dt;
  int py;
  std::string_view tc;  // raw text of the numeric field; "" is blank
  bool deleted;
};

// 154 characters of a source title, so that two titles agree exactly
// as far as the source-title key is wide.
#define MORLIX_LONG_SO                                                       \
  "JOURNAL OF THE SOCIETY FOR THE STUDY OF VERY LONG SOURCE TITLES THAT "    \
  "RUN PAST THE WIDTH OF THE SOURCE TITLE KEY OF THE AGGREGATION TABLE AND " \
  "MORE TEXT ETC"
static_assert(sizeof(MORLIX_LONG_SO) - 1 == 154);

// 80 characters of an address, as wide as the institution key.
#define MORLIX_LONG_CS                                                    \
  "Univ Very Long Name Of An Institution That Goes On, Dept Aggregation " \
  "Widths, Any"
static_assert(sizeof(MORLIX_LONG_CS) - 1 == 80);

// An author name of 81 characters; two of them differ only in the last.
#define MORLIX_LONG_AU                                          \
  "Vanderlongname-Featherstonehaugh-Cholmondeley-Marjoribanks-" \
  "Wolfeschlegelstein, A"
static_assert(sizeof(MORLIX_LONG_AU) - 1 == 80);

constexpr EdgePaper kEdgePapers[] = {
    // A journal set of one.
    {"000000000000001", "SOLO J", "SOLO JOURNAL", "Article", 2015, "7", false},
    // Ties: three equal counts and two uncited papers in one journal set.
    {"000000000000002", "TIE J", "TIE JOURNAL", "Article", 2015, "4", false},
    {"000000000000003", "TIE J", "TIE JOURNAL", "Article", 2015, "4", false},
    {"000000000000004", "TIE J", "TIE JOURNAL", "Article", 2015, "4", false},
    {"000000000000005", "TIE J", "TIE JOURNAL", "Article", 2015, "0", false},
    {"000000000000006", "TIE J", "TIE JOURNAL", "Article", 2015, "0", false},
    // A pair with 3 and 5 citations.
    {"000000000000007", "PAIR J", "PAIR JOURNAL", "Review", 2016, "3", false},
    {"000000000000008", "PAIR J", "PAIR JOURNAL", "Review", 2016, "5", false},
    // Document types: compound, odd spellings, admitted only after ";".
    {"000000000000009", "TYPE J", "TYPE JOURNAL", "Article; Proceedings Paper",
     2015, "2", false},
    {"000000000000010", "TYPE J", "TYPE JOURNAL", "Review; Book Chapter", 2015,
     "9", false},
    {"000000000000011", "TYPE J", "TYPE JOURNAL", "Review; Proceedings Paper",
     2015, "1", false},
    {"000000000000012", "TYPE J", "TYPE JOURNAL", " Review", 2015, "3", false},
    {"000000000000013", "TYPE J", "TYPE JOURNAL", "review", 2015, "3", false},
    {"000000000000014", "TYPE J", "TYPE JOURNAL", "Reviews", 2015, "3", false},
    {"000000000000015", "TYPE J", "TYPE JOURNAL", "Editorial Material; Letter",
     2015, "6", false},
    {"000000000000016", "TYPE J", "TYPE JOURNAL", ";Letter", 2015, "2", false},
    {"000000000000017", "TYPE J", "TYPE JOURNAL", "Meeting Abstract", 2015, "1",
     false},
    {"000000000000018", "TYPE J", "TYPE JOURNAL", "", 2015, "1", false},
    {"000000000000019", "TYPE J", "TYPE JOURNAL", "Proceedings", 2015, "0",
     false},
    {"000000000000020", "TYPE J", "TYPE JOURNAL", "Letter; Article; Review",
     2015, "8", false},
    {"000000000000021", "TYPE J", "TYPE JOURNAL", "ARTICLE", 2015, "8", false},
    {"000000000000022", "TYPE J", "TYPE JOURNAL", "Note", 2015, "8", false},
    // Deleted in core, with an admitted type.
    {"000000000000023", "TIE J", "TIE JOURNAL", "Article", 2015, "40", true},
    {"000000000000024", "SOLO J", "SOLO JOURNAL", "Letter", 2015, "1", true},
    // Blank and duplicate keys.
    {"000000000000025", "", "", "Article", 2015, "3", false},
    {"000000000000026", "", "", "Article", 2015, "1", false},
    {"000000000000027", "DUP J", "DUP JOURNAL", "Article", 2016, "2", false},
    {"000000000000027", "DUP J", "DUP JOURNAL", "Article", 2016, "6", false},
    {"", "DUP J", "DUP JOURNAL", "Article", 2016, "1", false},
    // Case variants and a leading blank in source titles.
    {"000000000000028", "NATURE", "Nature", "Article", 2016, "30", false},
    {"000000000000029", "NATURE", "NATURE", "Article", 2016, "10", false},
    {"000000000000030", "NATURE", "nature", "Article", 2016, "20", false},
    {"000000000000031", "NATURE", " NATURE", "Article", 2016, "20", false},
    // Source titles longer than the aggregation width, equal in its first
    // 154 characters.
    {"000000000000032", "LONG J", MORLIX_LONG_SO " ONE", "Article", 2016, "5",
     false},
    {"000000000000033", "LONG J", MORLIX_LONG_SO " TWO", "Article", 2016, "6",
     false},
    // Blank, negative and large citation counts.
    {"000000000000034", "TC J", "TC JOURNAL", "Article", 2017, "", false},
    {"000000000000035", "TC J", "TC JOURNAL", "Article", 2017, "-2", false},
    {"000000000000036", "TC J", "TC JOURNAL", "Article", 2017, "99999", false},
    {"000000000000037", "TC J", "TC JOURNAL", "Article", 2017, "0", false},
    // The same journal and year under different types: separate sets.
    {"000000000000038", "SOLO J", "SOLO JOURNAL", "Review", 2015, "7", false},
    {"000000000000039", "SOLO J", "SOLO JOURNAL", "Proceedings Paper", 2015,
     "7", false},
};

struct EdgeAddress {
  std::string_view nr;
  std::string_view cs;
  std::string_view country;
  bool deleted;
};

constexpr EdgeAddress kEdgeAddresses[] = {
    {"000000000000001", "Univ Berlin, Dept Phys, Berlin, Germany",
     "Dept Phys, Germany", false},
    {"000000000000001", "UNIV BERLIN, DEPT PHYS, BERLIN, GERMANY", "Germany",
     false},
    {"000000000000002", "univ berlin, dept phys, berlin, germany", "germany",
     false},
    {"000000000000003", " Univ Berlin, Dept Phys, Berlin, Germany", " Germany",
     false},
    {"000000000000004", "", "", false},
    {"000000000000005", "", "X,", false},
    {"000000000000006", "Univ A, B, C", "A, B, C", false},
    {"000000000000007", "Univ X, Germany", "X,   Germany  ", false},
    {"000000000000008", "Univ Auckland, Auckland, New Zealand",
     "X, New  Zealand", false},
    {"000000000000009", "Univ Zurich, Zurich, Switzerland",
     "Dept Chem, Switzerland", true},
    {"000000000000010", "ETH Z\xDCRICH, Switzerland", "Switzerland", false},
    {"000000000000011", "ETH Z\xFCrich, Switzerland", "switzerland", false},
    {"000000000000012", "Univ Zurich, Zurich, Switzerland", "Switzerland",
     false},
    {"000000000000013", MORLIX_LONG_CS " City One, Germany",
     "Dept Of A Country Field, The Country Whose Name After The Comma Runs "
     "Past The "
     "Eighty Characters Of The Key",
     false},
    {"000000000000014", MORLIX_LONG_CS " City Two, Germany", "Germany", false},
    {"000000000000027", "Univ Dup, Dept Dup, Berlin, Germany", "Germany",
     false},
    {"", "Univ Blank Key, Dept X, Paris, France", "France", false},
    {"000000000000023", "Univ Deleted Paper, Paris, France",
     "Dept Phys, France", false},
    {"000000000000018", "Univ Not Admitted, Paris, France", "France", false},
    {"999999999999999", "Univ No Paper, Rome, Italy", "Italy", false},
};

struct EdgeAuthor {
  std::string_view nr;
  std::string_view au;
  bool deleted;
};

constexpr EdgeAuthor kEdgeAuthors[] = {
    {"000000000000001", "Smith, J", false},
    {"000000000000002", "SMITH, J", false},
    {"000000000000003", "smith, j", false},
    {"000000000000003", " Smith, J", false},
    {"000000000000004", "", false},
    {"000000000000005", "", false},
    {"000000000000006", "M\xFCller, K", false},
    {"000000000000007", "M\xDCLLER, K", false},
    {"000000000000008", "Mueller, K", true},
    {"000000000000009", MORLIX_LONG_AU "B", false},
    {"000000000000010", MORLIX_LONG_AU "C", false},
    {"000000000000027", "Dup, A", false},
    {"000000000000027", "Dup, A", false},
    {"", "Blank Key, B", false},
    {"000000000000018", "Notadmitted, C", false},
    {"999999999999999", "Nopaper, D", false},
};

#undef MORLIX_LONG_SO
#undef MORLIX_LONG_CS
#undef MORLIX_LONG_AU

// --- Overflow papers (edge profile) --------------------------------------

// One paper whose values do not fit some field of the run.
struct OverflowPaper {
  std::string nr;
  std::string j9;
  std::string so;
  std::string dt;
  int py;
  std::int64_t tc;
  int addresses;  // at kOverflowAddress
  int authors;    // named kOverflowAuthor
};

constexpr std::string_view kOverflowAddress =
    "Univ Overflow, Dept Sums, Overflow City, Overflowland";
constexpr std::string_view kOverflowCountry = "Dept Sums, Overflowland";
constexpr std::string_view kOverflowAuthor = "Overflow, A";

std::vector<OverflowPaper> MakeOverflowPapers(Rng& rng) {
  std::vector<OverflowPaper> papers;
  // Tiny journal sets, each a field set of its own: a count and one that
  // nearly cancels it, so that the means are 0.5 or 1. Their journal
  // abbreviations sort against the order in which they are written.
  const char* const kTinyJournals[] = {"OVER TINY Z", "OVER TINY M",
                                       "OVER TINY A"};
  int py = 2020;
  for (const char* j9 : kTinyJournals) {
    const std::int64_t count = 100000 + rng.Between(0, 4900000);
    const int rest = rng.Between(1, 2);
    for (std::int64_t tc : {count, -(count - rest)}) {
      papers.push_back({"", j9, "OVER TINY JOURNAL", "Article", py, tc, 0, 0});
    }
    ++py;
  }
  // Over 34 million citations each, three to five papers of one source title
  // and a field set of their own.
  for (int k = 3 + rng.Between(0, 2); k > 0; --k) {
    papers.push_back({"", "OVER MEGA", "OVER MEGA JOURNAL", "Article", 2014,
                      34000000 + rng.Between(0, 16000000), rng.Between(1, 2),
                      rng.Between(1, 2)});
  }
  // Just under a million citations, over a hundred times at one address.
  papers.push_back({"", "OVER MANY", "OVER MANY JOURNAL", "Review", 2013,
                    999999 - rng.Between(0, 99), 101 + rng.Between(0, 20),
                    101 + rng.Between(0, 20)});
  // The order in the file is random; paper keys fall as the file goes on,
  // so that key order is not file order.
  for (std::size_t i = papers.size(); i > 1; --i) {
    std::swap(papers[i - 1], papers[rng.Below(static_cast<std::uint32_t>(i))]);
  }
  for (std::size_t i = 0; i < papers.size(); ++i) {
    TextBuf nr;
    nr.AddNumber(900 - i, 15);
    papers[i].nr = nr.view();
  }
  return papers;
}

void WriteOverflowPaper(const Options& o, const OverflowPaper& p, Output& out) {
  TableWriter& core = *out.core;
  core.Begin();
  core.Nr(out.cf.nr, p.nr);
  core.Text(out.cf.pt, "J");
  core.Text(out.cf.ti, "Overflow case");
  core.Text(out.cf.so, p.so);
  core.Text(out.cf.j9, p.j9);
  core.Text(out.cf.dt, p.dt);
  TextBuf text;
  if (o.char_py) {
    text.AddNumber(static_cast<std::uint64_t>(p.py));
    core.Text(out.cf.py, text.view());
  } else {
    core.Number(out.cf.py, p.py);
  }
  core.Number(out.cf.tc, static_cast<double>(p.tc));
  core.Append();
  for (int a = 0; a < p.addresses; ++a) {
    out.cs->Begin();
    out.cs->Nr(out.sf.nr, p.nr);
    out.cs->Text(out.sf.cs, kOverflowAddress);
    out.cs->Text(out.sf.country, kOverflowCountry);
    out.cs->Append();
  }
  for (int a = 0; a < p.authors; ++a) {
    out.au->Begin();
    out.au->Nr(out.af.nr, p.nr);
    out.au->Text(out.af.au, kOverflowAuthor);
    out.au->Append();
  }
}

void Edge(const Options& o) {
  Rng rng(o.seed);
  Output out(o, 254, 200, 120, 100);
  TableWriter& core = *out.core;
  TableWriter& cs = *out.cs;
  TableWriter& au = *out.au;
  TextBuf text;
  std::uint64_t written = 0;
  for (const EdgePaper& p : kEdgePapers) {
    if (written >= o.papers) break;
    core.Begin();
    if (p.deleted) core.MarkDeleted();
    core.Nr(out.cf.nr, p.nr);
    core.Text(out.cf.pt, "J");
    core.Text(out.cf.ti, "Edge case");
    core.Text(out.cf.so, p.so);
    core.Text(out.cf.j9, p.j9);
    core.Text(out.cf.dt, p.dt);
    if (o.char_py) {
      text.Clear().AddNumber(static_cast<std::uint64_t>(p.py));
      core.Text(out.cf.py, text.view());
    } else {
      core.Number(out.cf.py, p.py);
    }
    core.RawNumber(out.cf.tc, p.tc);
    if (o.memo)
      core.Memo(out.cf.memo, p.nr.empty() ? "" : "Edge case abstract.");
    core.Append();
    ++written;
  }
  for (const EdgeAddress& a : kEdgeAddresses) {
    cs.Begin();
    if (a.deleted) cs.MarkDeleted();
    cs.Nr(out.sf.nr, a.nr);
    cs.Text(out.sf.cs, a.cs);
    cs.Text(out.sf.country, a.country);
    cs.Append();
  }
  for (const EdgeAuthor& a : kEdgeAuthors) {
    au.Begin();
    if (a.deleted) au.MarkDeleted();
    au.Nr(out.af.nr, a.nr);
    au.Text(out.af.au, a.au);
    au.Append();
  }

  // The rest from tiny pools: two journals, two years, three types and
  // counts 0 to 5, so every set is full of ties.
  constexpr std::string_view kPoolJ9[] = {"POOL A", "POOL B", "pool a"};
  constexpr std::string_view kPoolDt[] = {"Article", "Review", "Letter; Note",
                                          "Note"};
  constexpr int kPoolDtWeights[] = {6, 2, 1, 1};
  constexpr std::string_view kPoolCountry[] = {
      "Dept Phys, Germany", "Germany", "France", "Dept Chem, USA", "usa", ""};
  std::vector<OverflowPaper> overflow;
  if (o.overflow) overflow = MakeOverflowPapers(rng);
  std::size_t next_overflow = 0;
  std::uint64_t nr = 1000;
  for (; written < o.papers; ++written) {
    if (next_overflow < overflow.size() && rng.Chance(0.05)) {
      WriteOverflowPaper(o, overflow[next_overflow++], out);
    }
    TextBuf nr_text;
    nr_text.AddNumber(nr++, 15);
    const std::size_t j =
        rng.Below(static_cast<std::uint32_t>(std::size(kPoolJ9)));
    core.Begin();
    if (rng.Chance(0.02)) core.MarkDeleted();
    core.Nr(out.cf.nr, nr_text.view());
    core.Text(out.cf.pt, "J");
    core.Text(out.cf.so, j == 1 ? "POOL JOURNAL B" : "Pool Journal A");
    core.Text(out.cf.j9, kPoolJ9[j]);
    core.Text(out.cf.dt, kPoolDt[rng.Pick(kPoolDtWeights)]);
    const int year = 2015 + static_cast<int>(rng.Below(2));
    if (o.char_py) {
      text.Clear().AddNumber(static_cast<std::uint64_t>(year));
      core.Text(out.cf.py, text.view());
    } else {
      core.Number(out.cf.py, year);
    }
    core.Number(out.cf.tc, rng.Below(6));
    if (o.memo && rng.Chance(0.5)) core.Memo(out.cf.memo, "Pool abstract.");
    core.Append();
    for (int a = rng.Between(1, 2); a > 0; --a) {
      cs.Begin();
      cs.Nr(out.sf.nr, nr_text.view());
      text.Clear().Add("Univ Pool ").AddNumber(rng.Below(3));
      cs.Text(out.sf.cs, text.view());
      cs.Text(out.sf.country, kPoolCountry[rng.Below(std::size(kPoolCountry))]);
      cs.Append();
    }
    for (int a = rng.Between(1, 3); a > 0; --a) {
      AuthorName(rng.Below(5), rng.Chance(0.3) ? 1 : 0, text);
      au.Begin();
      au.Nr(out.af.nr, nr_text.view());
      au.Text(out.af.au, text.view());
      au.Append();
    }
  }
  for (; next_overflow < overflow.size(); ++next_overflow) {
    WriteOverflowPaper(o, overflow[next_overflow], out);
  }
  out.Close();
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: morlix_gen --papers N --seed S --profile realistic|edge "
               "--out DIR "
               "[--memo] [--char-py] [--overflow] [--narrow] "
               "[--numeric-nr]\n");
  std::exit(2);
}

bool ParseNumber(const char* text, std::uint64_t* out) {
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, *out);
  return ec == std::errc() && ptr == end;
}

Options ParseArgs(int argc, char** argv) {
  Options o;
  bool have_papers = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--papers" && has_value) {
      if (!ParseNumber(argv[++i], &o.papers) || o.papers > 20'000'000) Usage();
      have_papers = true;
    } else if (arg == "--seed" && has_value) {
      if (!ParseNumber(argv[++i], &o.seed)) Usage();
    } else if (arg == "--profile" && has_value) {
      o.profile = argv[++i];
      if (o.profile != "realistic" && o.profile != "edge") Usage();
    } else if (arg == "--out" && has_value) {
      o.out = argv[++i];
    } else if (arg == "--memo") {
      o.memo = true;
    } else if (arg == "--char-py") {
      o.char_py = true;
    } else if (arg == "--overflow") {
      o.overflow = true;
    } else if (arg == "--narrow") {
      o.narrow = true;
    } else if (arg == "--numeric-nr") {
      o.numeric_nr = true;
    } else {
      Usage();
    }
  }
  if (!have_papers || (o.overflow && o.profile != "edge")) Usage();
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseArgs(argc, argv);
  if (options.profile == "edge") {
    Edge(options);
  } else {
    Realistic(options);
  }
  return 0;
}

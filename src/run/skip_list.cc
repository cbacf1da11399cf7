#include "run/skip_list.h"


#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/archive_tree.h"
#include "archive/layout.h"

const std::array<std::u16string_view, 218> builtInSkipIds = {
    u"4", u"5", u"36", u"40", u"57", u"69", u"70", u"71", u"72", u"73",
    u"74", u"75", u"76", u"77", u"78", u"79", u"80", u"81", u"82", u"83",
    u"84", u"85", u"86", u"87", u"88", u"89", u"90", u"91", u"122", u"154",
    u"186", u"210", u"234", u"240", u"256", u"269", u"270", u"271", u"272", u"296",
    u"297", u"303", u"304", u"305", u"306", u"308", u"309", u"310", u"311", u"334",
    u"344", u"398", u"405", u"408", u"409", u"424", u"425", u"440", u"484", u"486",
    u"496", u"516", u"522", u"523", u"524", u"535", u"536", u"543", u"572", u"609",
    u"623", u"636", u"637", u"657", u"666", u"679", u"722", u"723", u"736", u"737",
    u"738", u"739", u"740", u"741", u"742", u"759", u"760", u"761", u"762", u"763",
    u"767", u"768", u"770", u"771", u"772", u"774", u"775", u"777", u"780", u"800",
    u"834", u"842", u"885", u"886", u"887", u"899", u"900", u"925", u"941", u"945",
    u"953", u"957", u"964", u"965", u"978", u"982", u"984", u"986", u"1005", u"1007",
    u"1012", u"1018", u"1019", u"1020", u"1021", u"1032", u"1037", u"1038", u"1041", u"1042",
    u"1043", u"1044", u"1045", u"1046", u"1047", u"1048", u"1049", u"1050", u"1051", u"1052",
    u"1054", u"1055", u"1056", u"1058", u"1066", u"1074", u"1075", u"1076", u"1077", u"1155",
    u"1209", u"1210", u"1211", u"1212", u"1213", u"1218", u"1226", u"1280", u"1291", u"1301",
    u"1312", u"1313", u"1317", u"1391", u"1409", u"1418", u"1459", u"1490", u"1506", u"1526",
    u"1543", u"1549", u"1559", u"1613", u"1614", u"1615", u"1616", u"1617", u"1618", u"1619",
    u"1620", u"1622", u"1698", u"1743", u"1756", u"1797", u"1984", u"2021", u"2049", u"2062",
    u"2085", u"2149", u"2158", u"2159", u"2160", u"2229", u"2256", u"2317", u"2319", u"2326",
    u"2424", u"2438", u"2445", u"2694", u"2726", u"2729", u"2793", u"2827", u"2898", u"2899",
    u"2902", u"2905", u"3028", u"3084", u"3098", u"3135", u"3139", u"3174",
};

namespace {

// A count per number, compactly: the distinct numbers sorted, beside a
// one-byte count of each; a count too large for its byte keeps the rest in a
// map. Numbers added since the last look-up wait unsorted until the next one.
class NumberCounts {
 public:
  void Add(uint32_t number) { arrivals_.push_back(number); }

  bool Take(uint32_t number) {
    Settle();
    const auto found = std::lower_bound(numbers_.begin(), numbers_.end(), number);
    if (found == numbers_.end() || *found != number) return false;
    uint8_t& count = counts_[static_cast<size_t>(found - numbers_.begin())];
    if (count == 0) return false;
    if (count == kFull) {
      if (const auto more = more_.find(number); more != more_.end()) {
        if (--more->second == 0) more_.erase(more);
        return true;
      }
    }
    --count;
    return true;
  }

  void Clear() { *this = NumberCounts(); }

 private:
  static constexpr uint8_t kFull = UINT8_MAX;

  uint64_t CountAt(size_t index) const {
    uint64_t count = counts_[index];
    if (count == kFull) {
      if (const auto more = more_.find(numbers_[index]); more != more_.end()) count += more->second;
    }
    return count;
  }

  // Sorts what arrived in with what is still on the list, in the arrivals'
  // own array, which then holds the distinct numbers.
  void Settle() {
    if (arrivals_.empty()) return;
    for (size_t i = 0; i < numbers_.size(); ++i) {
      arrivals_.insert(arrivals_.end(), CountAt(i), numbers_[i]);
    }
    numbers_ = {};
    counts_ = {};
    more_.clear();
    std::sort(arrivals_.begin(), arrivals_.end());
    size_t distinct = 0;
    for (size_t i = 0; i < arrivals_.size(); ++i) {
      distinct += i == 0 || arrivals_[i] != arrivals_[i - 1];
    }
    counts_.reserve(distinct);
    size_t kept = 0;
    for (size_t i = 0; i < arrivals_.size();) {
      const uint32_t number = arrivals_[i];
      size_t end = i;
      while (end < arrivals_.size() && arrivals_[end] == number) ++end;
      const uint64_t count = end - i;
      arrivals_[kept++] = number;
      counts_.push_back(static_cast<uint8_t>(std::min<uint64_t>(count, kFull)));
      if (count > kFull) more_[number] = count - kFull;
      i = end;
    }
    arrivals_.resize(kept);
    numbers_.swap(arrivals_);
  }

  std::vector<uint32_t> numbers_;  // distinct, ascending
  std::vector<uint8_t> counts_;    // copies of each still on the list, up to kFull
  std::unordered_map<uint32_t, uint64_t> more_;  // copies beyond kFull
  std::vector<uint32_t> arrivals_;
};

// skipList: canonical numbers as counts per number, every other text as a
// count per distinct text. A look-up does not walk the list, and since equal
// elements are the same text, taking "the first equal element" and taking any
// one of them cannot be told apart.
NumberCounts skip_numbers;
std::unordered_map<Text, int> skip_texts;
size_t skip_list_size = 0;

void AppendNumber(uint32_t number) {
  skip_numbers.Add(number);
  ++skip_list_size;
}

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// NoteArchivedFile on a file name in the file system's bytes (UTF-8): a text
// is made only for a number that is not canonical.
void NoteArchivedName(std::string_view name) {
  const std::optional<std::string_view> number = ArchivedEntryNumberBytes(name);
  if (!number) return;
  if (const std::optional<uint32_t> value = CanonicalNumber(*number)) {
    AppendNumber(*value);
  } else {
    AppendSkip(FromUtf8(*number));
  }
}

}  // namespace

void BuildSkipList() {
  skip_numbers.Clear();
  skip_texts.clear();
  skip_list_size = 0;
  for (std::u16string_view id : builtInSkipIds) AppendSkip(Text(id));
}

void AppendSkip(const Text& number) {
  if (const std::optional<uint32_t> value = CanonicalNumber(std::u16string_view(number))) {
    AppendNumber(*value);
  } else {
    ++skip_texts[number];
    ++skip_list_size;
  }
}

bool TakeSkip(const Text& number) {
  if (const std::optional<uint32_t> value = CanonicalNumber(std::u16string_view(number))) {
    if (!skip_numbers.Take(*value)) return false;
  } else {
    auto found = skip_texts.find(number);
    if (found == skip_texts.end()) return false;
    if (--found->second == 0) skip_texts.erase(found);
  }
  --skip_list_size;
  return true;
}

size_t SkipListSize() { return skip_list_size; }

void ScanArchiveDir(const Text& path) {
  std::string dir_path = ToUtf8(path);
  if (path.empty() || !IsSeparator(path.back())) dir_path += '/';
  WalkArchiveTree(dir_path, [](int, const std::string&, std::string_view name) {
    NoteArchivedName(name);
  });
}

void NoteArchivedFile(const Text& path) {
  if (std::optional<Text> number = ArchivedEntryNumber(path)) AppendSkip(*number);
}

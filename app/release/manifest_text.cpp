/*
 * Walks the text line by line, collects the keys of the first "main" section in a map, then copies
 * the known keys into ManifestValues. Nothing is judged here: a missing key comes out empty and an
 * unknown one is dropped.
 */
#include "app/release/manifest_text.h"

#include <map>

namespace release {
namespace {

constexpr size_t kVerLimit = 19;
constexpr size_t kMd5Limit = 63;
constexpr size_t kUrlLimit = 4999;

std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = text.find_last_not_of(" \t");
  return text.substr(b, e - b + 1);
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

ManifestValues ReadManifestText(const std::string& text) {
  std::map<std::string, std::string> main;
  bool in_main = false, seen_main = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // Without a final LF, end is text.size(), so pos lands one past it and the loop stops.
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = Trim(line);
    if (!line.empty() && line.front() == '[') {
      size_t close = line.find(']');
      // "[ Main ]" has its bracket at 7, so six characters are taken, trimmed and lowered to
      // "main". Without a ']' the rest of the line is the name.
      std::string name = Lower(Trim(line.substr(1, close == std::string::npos ? std::string::npos
                                                                               : close - 1)));
      // Only the first section of the name is read.
      in_main = name == "main" && !seen_main;
      seen_main = seen_main || in_main;
      continue;
    }
    size_t eq = line.find('=');
    if (!in_main || eq == std::string::npos) continue;
    std::string key = Lower(Trim(line.substr(0, eq)));
    std::string value = Trim(line.substr(eq + 1));
    // A lone quote is both front and back, hence the length test. Blanks inside the quotes
    // survive, since trimming came first.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // emplace leaves an existing entry alone, which is what makes the first of a repeated key
    // count.
    main.emplace(key, value);
  }
  ManifestValues values;
  values.ver = main["ver"].substr(0, kVerLimit);
  values.md5 = main["md5"].substr(0, kMd5Limit);
  values.url = main["url"].substr(0, kUrlLimit);
  values.size = main["size"];
  values.sha256 = main["sha256"];
  values.expires = main["expires"];
  values.sig = main["sig"];
  return values;
}

}  // namespace release

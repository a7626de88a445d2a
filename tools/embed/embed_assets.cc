// Build-time generator: turns the embedded pages into a C++ source file,
// with the SHA-256 digest of every inline script, the facts that the shell
// draws a page's first frame from, and the product icon.
//
//   embed_assets OUTPUT.cc /key.html=path/to/page.html ...
//   embed_assets --script OUTPUT.cc FUNCTION path/to/script.js
//   embed_assets --ico OUTPUT.ico   (the product icon for the Windows resources)

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "embed/script_digest.h"
#include "icon/product_icon.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "embed_assets: cannot read " << path << "\n";
    std::exit(1);
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Our pages write their inline scripts as a bare "<script>" tag; a script
// tag with attributes would be an external or typed script and is rejected
// so that a digest is never silently missing.
std::vector<std::string> inline_scripts(const std::string& page, const std::string& key) {
  std::vector<std::string> scripts;
  size_t at = 0;
  while ((at = page.find("<script", at)) != std::string::npos) {
    size_t open_end = page.find('>', at);
    if (page.compare(at, 8, "<script>") != 0 || open_end == std::string::npos) {
      std::cerr << "embed_assets: " << key << ": only bare <script> tags are supported\n";
      std::exit(1);
    }
    size_t body = open_end + 1;
    size_t close = page.find("</script>", body);
    if (close == std::string::npos) {
      std::cerr << "embed_assets: " << key << ": unterminated <script>\n";
      std::exit(1);
    }
    scripts.push_back(page.substr(body, close - body));
    at = close;
  }
  return scripts;
}

// The custom properties of the page's `:root` rule. The rule holds nothing
// else, so that a value the shell reads is never silently missed.
std::map<std::string, std::string> root_properties(const std::string& page, const std::string& key) {
  std::map<std::string, std::string> properties;
  size_t open = page.find(":root {");
  if (open == std::string::npos) return properties;
  size_t close = page.find('}', open);
  std::string rule = std::regex_replace(page.substr(open + 7, close - open - 7), std::regex(R"(/\*[\s\S]*?\*/)"), "");
  static const std::regex declaration(R"(^\s*(--[a-z0-9-]+)\s*:\s*([^;]*?)\s*$)");
  static const std::regex blank(R"(^\s*$)");
  std::stringstream parts(rule);
  for (std::string part; std::getline(parts, part, ';');) {
    std::smatch m;
    if (std::regex_match(part, m, declaration)) {
      properties[m[1]] = m[2];
    } else if (!std::regex_match(part, blank)) {
      std::cerr << "embed_assets: " << key << ": :root may hold only custom properties, got " << part << "\n";
      std::exit(1);
    }
  }
  return properties;
}

// The text of each element that holds only text, by its class.
std::map<std::string, std::string> element_texts(const std::string& page) {
  std::map<std::string, std::string> texts;
  static const std::regex element(R"re(<(\w+) class="([\w-]+)"[^>]*>([^<]+)</\1>)re");
  for (std::sregex_iterator it(page.begin(), page.end(), element), end; it != end; ++it) {
    texts.emplace((*it)[2], (*it)[3]);
  }
  return texts;
}

// A C++ string literal of any bytes.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    }
  }
  return out + "\"";
}

std::string facts_entry(const std::string& key, const std::string& page) {
  std::ostringstream out;
  out << "  if (key == " << literal(key) << ") {\n    PageFacts facts;\n";
  for (const auto& [name, value] : root_properties(page, key)) {
    out << "    facts.properties.emplace(" << literal(name) << ", " << literal(value) << ");\n";
  }
  for (const auto& [name, text] : element_texts(page)) {
    out << "    facts.texts.emplace(" << literal(name) << ", " << literal(text) << ");\n";
  }
  out << "    return facts;\n  }\n";
  return out.str();
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "const unsigned char " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out << "\n ";
    out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  out << " 0};\n";
}

constexpr int kIconWidth = 256, kIconHeight = 198;

void put16(std::string& out, unsigned value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}
void put32(std::string& out, unsigned value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

}  // namespace

// The product icon as an icon file with one 32-bit image: the image's
// alpha carries the shape, so its 1-bit mask is all zeros.
int write_ico(const std::string& output) {
  const std::string rgba = quarvel::tools::draw_product_icon(kIconWidth, kIconHeight);
  const unsigned mask_row = (kIconWidth + 31) / 32 * 4;
  const unsigned pixels = kIconWidth * kIconHeight * 4, mask = mask_row * kIconHeight;
  std::string image;
  // BITMAPINFOHEADER; an icon's height counts the image and its mask.
  put32(image, 40);
  put32(image, kIconWidth);
  put32(image, kIconHeight * 2);
  put16(image, 1);
  put16(image, 32);
  put32(image, 0);
  put32(image, pixels + mask);
  for (int i = 0; i < 4; ++i) put32(image, 0);
  // Bottom-up rows of BGRA.
  for (int y = kIconHeight - 1; y >= 0; --y) {
    for (int x = 0; x < kIconWidth; ++x) {
      const char* p = &rgba[(static_cast<size_t>(y) * kIconWidth + x) * 4];
      image += {p[2], p[1], p[0], p[3]};
    }
  }
  image.append(mask, '\0');

  std::string file;
  put16(file, 0);  // reserved
  put16(file, 1);  // an icon
  put16(file, 1);  // one image
  file.push_back(static_cast<char>(kIconWidth & 0xFF));  // 0 means 256
  file.push_back(static_cast<char>(kIconHeight));
  file.push_back(0);  // no palette
  file.push_back(0);
  put16(file, 1);   // planes
  put16(file, 32);  // bits per pixel
  put32(file, static_cast<unsigned>(image.size()));
  put32(file, 6 + 16);  // the image follows the one directory entry
  file += image;
  std::ofstream out(output, std::ios::binary);
  out << file;
  return out ? 0 : 1;
}

// A page script, as quarvel::shell::FUNCTION().
int write_script(const std::string& output, const std::string& function, const std::string& path) {
  std::ostringstream out;
  out << "// Generated by embed_assets; do not edit.\n#include <string_view>\n\n"
      << "namespace quarvel::shell {\nnamespace {\n\n";
  std::string content = read_file(path);
  write_bytes(out, "kScript", content);
  out << "\n}  // namespace\n\nstd::string_view " << function << "() {\n"
      << "  return std::string_view(reinterpret_cast<const char*>(kScript), " << content.size()
      << ");\n}\n\n}  // namespace quarvel::shell\n";
  std::ofstream file(output, std::ios::binary);
  file << out.str();
  return file ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--script") return write_script(argv[2], argv[3], argv[4]);
  if (argc == 3 && std::string(argv[1]) == "--ico") return write_ico(argv[2]);
  if (argc < 2) {
    std::cerr << "usage: embed_assets OUTPUT.cc /key=path ...\n";
    return 2;
  }
  std::ostringstream out;
  out << "// Generated by embed_assets; do not edit.\n"
      << "#include \"pages/pages.h\"\n\nnamespace quarvel::pages {\nnamespace {\n\n";
  std::ostringstream table, facts;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      std::cerr << "embed_assets: expected /key=path, got " << arg << "\n";
      return 2;
    }
    std::string key = arg.substr(0, eq), content = read_file(arg.substr(eq + 1));
    std::string name = "kPage" + std::to_string(i - 2);
    write_bytes(out, name, content);
    table << "      {\"" << key << "\", std::string_view(reinterpret_cast<const char*>(" << name
          << "), " << content.size() << "), {";
    for (const auto& script : inline_scripts(content, key)) table << '"' << quarvel::tools::script_digest(script) << "\", ";
    table << "}},\n";
    facts << facts_entry(key, content);
  }
  write_bytes(out, "kIcon", quarvel::tools::draw_product_icon(kIconWidth, kIconHeight));
  out << "\n}  // namespace\n\n"
      << "std::vector<shell::EmbeddedPage> embedded_pages() {\n  return {\n" << table.str() << "  };\n}\n\n"
      << "PageFacts page_facts(std::string_view key) {\n" << facts.str() << "  return {};\n}\n\n"
      << "shell::Icon product_icon() {\n  return {" << kIconWidth << ", " << kIconHeight
      << ", std::string_view(reinterpret_cast<const char*>(kIcon), " << kIconWidth * kIconHeight * 4
      << ")};\n}\n\n}  // namespace quarvel::pages\n";

  std::string text = out.str();
  std::ofstream file(argv[1], std::ios::binary);
  file << text;
  return file ? 0 : 1;
}

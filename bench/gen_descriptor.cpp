// Writes a realistic application descriptor of about the asked size, the same bytes on every run:
// controllers of ten apis with three parameters and a return each, then tables with columns and
// beans with properties. Texts carry some non-ASCII letters and escaped & < > characters.
//
//   gen_descriptor MEGABYTES OUT.xml
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A fixed-seed xorshift generator: the output must not depend on the standard library.
struct Random {
  // Any nonzero seed keeps xorshift from sticking at zero; with this fixed one, two runs given the
  // same size write the same bytes.
  std::uint32_t state = 2463534242u;
  // Three shift-and-xor steps on the 32-bit state, which wraps on overflow; each call advances the
  // state once and returns it.
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // N is deduced from the array type, so only real arrays, not pointers, can be passed; each pick
  // uses one draw, so the order of calls below fixes the whole output.
  template <std::size_t N>
  const char* pick(const char* const (&items)[N]) {
    return items[next() % N];
  }
};

// The last entry is two adjacent literals joined into one: a hex escape runs on through any
// following hex digits, and "e" is one, so it has to start a new literal. That leaves twelve
// nouns.
const char* const kNouns[] = {"user",
                              "order",
                              "item",
                              "price",
                              "stock",
                              "account",
                              "session",
                              "report",
                              "page",
                              "filter",
                              "caf\xC3\xA9",
                              "stra\xC3\x9F"
                              "e"};
// "GET" is listed twice, so it comes out about two times in six.
const char* const kMethods[] = {"GET", "GET", "POST", "PUT", "DELETE", "PATCH"};
const char* const kTypes[] = {"string", "int", "long", "bool", "double"};
const char* const kTrans[] = {"query", "path", "form", "header"};
const char* const kBools[] = {"true", "false", "1", "0", "T", "F"};
// These notes are already escaped and go into attributes unchanged, so any entity in them must
// stay valid XML.
const char* const kNotes[] = {
    "Returns the matching records, newest first.",
    "Fails when the caller lacks the &quot;admin&quot; role &amp; the record is locked.",
    "Counts values where size &lt; limit &amp;&amp; size &gt; 0.",
    "Ver\xC3\xA4ndert den Datensatz \xE2\x80\x94 nur f\xC3\xBCr Administratoren.",
    "\xE8\xBF\x94\xE5\x9B\x9E\xE7\xBB\x93\xE6\x9E\x9C\xE5\x88\x97\xE8\xA1\xA8",
};

// The controller name joins the noun with the running index, so names stay distinct even when
// nouns repeat; the api names inside repeat from one controller to the next.
void controller(std::string& out, Random& r, unsigned index) {
  const char* noun = r.pick(kNouns);
  const std::string id = std::to_string(index);
  out += "    <controller name=\"" + std::string(noun) + id + "\" desc=\"Handles " + noun + " records (" +
         id + ") &amp; their history\" dir=\"mod" + std::to_string(index % 7) + "/" + noun +
         "\" skip_login=\"" + r.pick(kBools) + "\">\n";
  for (int a = 0; a < 10; ++a) {
    const std::string api = std::to_string(a);
    out += "      <api name=\"op" + api + "_" + noun + "\" desc=\"Operation " + api + " on " + noun + ". " +
           r.pick(kNotes) + "\" function=\"fn" + id + "_" + api + "\" table=\"t_" + noun + "\" method=\"" +
           r.pick(kMethods) + "\">\n";
    for (int p = 0; p < 3; ++p) {
      const std::string param = std::to_string(p);
      out += "        <param name=\"p" + param + "\" type=\"" + r.pick(kTypes) + "\" trans-type=\"" +
             r.pick(kTrans) + "\" desc=\"Parameter " + param + " &lt;optional&gt;\" ref=\"ref" + param +
             "\" must=\"" + r.pick(kBools) + "\" default-value=\"" + std::to_string(r.next() % 100) +
             "\"/>\n";
    }
    out += "        <return>\n          <success ref=\"" + std::string(noun) + "List\" desc=\"The " + noun +
           " records\"/>\n          <failure ref=\"Error\" desc=\"" + r.pick(kNotes) +
           "\"/>\n        </return>\n      </api>\n";
  }
  out += "    </controller>\n";
}

// Column 0 is always the primary key and auto-increment; the other seven never are.
void table(std::string& out, Random& r, unsigned index) {
  const std::string id = std::to_string(index);
  out += "    <table name=\"t_" + id + "\" desc=\"Table " + id + " &lt;main&gt;\">\n";
  for (int c = 0; c < 8; ++c) {
    const std::string col = std::to_string(c);
    out += "      <column name=\"c" + col + "\" caption=\"Column " + col + " \xC3\xA9t\xC3\xA9\" isNull=\"" +
           r.pick(kBools) + "\" isPK=\"" + (c == 0 ? "true" : "false") + "\" isIndex=\"" + r.pick(kBools) +
           "\" autoIncrement=\"" + (c == 0 ? "true" : "false") + "\" isUnique=\"false\" size=\"" +
           std::to_string(1 + r.next() % 255) + "\" type=\"" + r.pick(kTypes) +
           "\" dbtype=\"VARCHAR\" default-value=\"\"/>\n";
  }
  out += "    </table>\n";
}

void bean(std::string& out, Random& r, unsigned index) {
  const std::string id = std::to_string(index);
  out += "    <bean name=\"Bean" + id + "\" desc=\"Bean " + id + " &amp; friends\" inher=\"\">\n";
  for (int p = 0; p < 6; ++p) {
    const std::string prop = std::to_string(p);
    out += "      <prop name=\"f" + prop + "\" caption=\"Field " + prop + "\" type=\"" + r.pick(kTypes) +
           "\" default-value=\"x\"/>\n";
  }
  out += "    </bean>\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gen_descriptor MEGABYTES OUT.xml\n");
    return 2;
  }
  // MEGABYTES are binary, so 2 gives a target of 2097152 bytes.
  const double target = std::atof(argv[1]) * 1024 * 1024;
  std::FILE* file = std::fopen(argv[2], "wb");
  if (!file) {
    std::perror(argv[2]);
    return 1;
  }
  Random r;
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<application name=\"Big &amp; busy\" packagename=\"big.app\" desc=\"A large generated "
      "descriptor \xE2\x80\x94 caf\xC3\xA9\">\n";
  double written = 0;
  // Written bytes are counted before the buffer is cleared, so written plus out.size() is always
  // everything produced so far.
  auto flush = [&] {
    written += double(out.size());
    std::fwrite(out.data(), 1, out.size(), file);
    out.clear();
  };
  // Controllers take most of the file, tables and beans share the rest, as in real descriptors.
  out += "  <controllers>\n";
  // One index runs through all three sections, so tables and beans go on numbering from where the
  // controllers stopped.
  unsigned index = 0;
  // The checks come before each element, so every section overshoots its share by up to one
  // element: with a 1 MiB target, controllers are added until 734003 bytes, tables until 891290,
  // and beans until the whole target.
  while (written + double(out.size()) < target * 0.7) {
    controller(out, r, index++);
    // Emptying the buffer once it passes 1 MiB keeps memory bounded whatever the asked size.
    if (out.size() > (1u << 20)) flush();
  }
  out += "  </controllers>\n  <tables>\n";
  while (written + double(out.size()) < target * 0.85) {
    table(out, r, index++);
    if (out.size() > (1u << 20)) flush();
  }
  out += "  </tables>\n  <beans>\n";
  while (written + double(out.size()) < target) {
    bean(out, r, index++);
    if (out.size() > (1u << 20)) flush();
  }
  out += "  </beans>\n</application>\n";
  // This last flush writes the closing tags and whatever remains in the buffer.
  flush();
  // The exit status comes from fclose, which also writes out anything the stream still holds.
  return std::fclose(file) == 0 ? 0 : 1;
}

// Decoding straight from the reader's events into the records: per record, which attribute
// fills which field and which child element fills which record. Anything else is skipped.
//
// In this file: the name comparison (is); the Decoder with its value conversions, the skipping
// of unknown elements, the walk of one element, the scratch lists that give every list its exact
// size, then per record the attributes it takes (attributeOf) and the children it takes
// (childOf); decode() at the end.
#include "descriptor/decode.hpp"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <tuple>
#include <vector>

#include "descriptor/convert.hpp"
#include "descriptor/xml_reader.hpp"

namespace descriptor {

namespace {

using xml::Event;

template <class Word>
Word load(const char* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Whether `name` is `literal`. It runs for every attribute and element against each name its
// record knows, so names of 2 to 16 bytes are compared as two words that may overlap instead of
// by a call.
template <std::size_t N>
bool is(std::string_view name, const char (&literal)[N]) {
  constexpr std::size_t n = N - 1;
  if (name.size() != n) return false;
  const char* const p = name.data();
  if constexpr (n >= 8 && n <= 16) {
    using W = std::uint64_t;
    return load<W>(p) == load<W>(literal) && load<W>(p + n - 8) == load<W>(literal + n - 8);
  } else if constexpr (n >= 4 && n < 8) {
    using W = std::uint32_t;
    return load<W>(p) == load<W>(literal) && load<W>(p + n - 4) == load<W>(literal + n - 4);
  } else if constexpr (n >= 2 && n < 4) {
    using W = std::uint16_t;
    return load<W>(p) == load<W>(literal) && load<W>(p + n - 2) == load<W>(literal + n - 2);
  } else {
    return std::memcmp(p, literal, n) == 0;
  }
}

struct Decoder {
  std::string_view content;
  xml::Reader reader;
  TextStore& store;
  std::optional<DecodeError> error;  // a conversion error; the reader keeps its own

  // A value that points into the content is used as it is; one the reader decoded lives only
  // until its next event, so it is kept in the store.
  Text keep(const xml::Attribute& attribute) {
    return attribute.decoded ? store.keep(attribute.value) : Text(attribute.value);
  }

  bool text(Text& field, Text value) {
    field = value;
    return true;
  }
  bool boolean(bool& field, std::string_view value) {
    error = parseBool(value, field);
    return !error;
  }
  bool integer(std::int64_t& field, std::string_view value) {
    error = parseInt64(value, field);
    return !error;
  }

  // Skips the element just started and everything in it. Iterative: nesting costs no stack.
  bool skip() {
    std::size_t depth = 0;
    for (;;) {
      switch (reader.next()) {
        case Event::Start:
          ++depth;
          break;
        case Event::End:
          if (depth == 0) return true;
          --depth;
          break;
        default:
          return false;
      }
    }
  }

  // Decodes the element just started into `record`: its attributes, then its children until
  // its end. Recursion follows the records, so its depth is bounded by theirs.
  template <class Record>
  bool element(Record& record) {
    for (const xml::Attribute& attribute : reader.start().attributes) {
      if (!attributeOf(record, attribute.local, keep(attribute))) return false;
    }
    for (;;) {
      switch (reader.next()) {
        case Event::Start:
          if (!childOf(record, reader.start().local)) return false;
          break;
        case Event::End:
          finish(record);
          return true;
        default:
          return false;
      }
    }
  }

  // A list's records are gathered in a scratch list of their type and moved into the record's
  // own list when the record ends, so that the list gets exactly its size: no regrowth on the
  // way and no spare room after, which on a large descriptor is a good part of the records'
  // memory. A record type never nests in itself, so one scratch list per type serves one record
  // at a time, and keeps its room for the next.
  std::tuple<std::vector<XmlController>, std::vector<XmlApi>, std::vector<XmlApiParam>, std::vector<XmlTable>,
             std::vector<XmlColumn>, std::vector<XmlBean>, std::vector<XmlProp>>
      scratch;

  template <class Record>
  Record& added() {
    // A moved-in empty record compiles to plain stores; one made in place was a string
    // instruction, dear for records this small.
    return std::get<std::vector<Record>>(scratch).emplace_back(Record{});
  }

  // Appends the gathered records (a list element may come more than once: it then grows as
  // usual).
  template <class Record>
  void collect(std::vector<Record>& list) {
    std::vector<Record>& gathered = std::get<std::vector<Record>>(scratch);
    list.insert(list.end(), std::make_move_iterator(gathered.begin()),
                std::make_move_iterator(gathered.end()));
    gathered.clear();
  }

  // A record ends: its lists are complete.
  void finish(XmlControllers& r) { collect(r.ControllerList); }
  void finish(XmlController& r) { collect(r.Apis); }
  void finish(XmlApi& r) { collect(r.ParamList); }
  void finish(XmlTables& r) { collect(r.TableList); }
  void finish(XmlTable& r) { collect(r.ColumnList); }
  void finish(XmlBeans& r) { collect(r.BeanList); }
  void finish(XmlBean& r) { collect(r.PropList); }
  template <class Record>
  void finish(Record&) {}

  template <class Record>
  Record& named(Record& record) {
    // The namespace may be a bound URI that the reader forgets with its element.
    record.XMLName = XmlName{store.keep(reader.startSpace()), Text(reader.start().local)};
    return record;
  }

  // Where the element just started is in the content: its name is a view of it.
  XmlController& placed(XmlController& record) {
    record.Offset = static_cast<std::size_t>(reader.start().local.data() - content.data());
    return record;
  }

  // Attributes: true when stored or not ours, false after a conversion error.
  bool attributeOf(XmlApplication& r, std::string_view name, Text v) {
    if (is(name, "name")) return text(r.ApplicationName, v);
    if (is(name, "packagename")) return text(r.PackageName, v);
    if (is(name, "desc")) return text(r.Desc, v);
    return true;
  }
  bool attributeOf(XmlController& r, std::string_view name, Text v) {
    if (is(name, "name")) return text(r.Name, v);
    if (is(name, "desc")) return text(r.Desc, v);
    if (is(name, "dir")) return text(r.Dir, v);
    if (is(name, "skip_login")) return boolean(r.SkipLogin, v);
    return true;
  }
  bool attributeOf(XmlApi& r, std::string_view name, Text v) {
    if (is(name, "name")) return text(r.Name, v);
    if (is(name, "desc")) return text(r.Desc, v);
    if (is(name, "function")) return text(r.Function, v);
    if (is(name, "table")) return text(r.Table, v);
    if (is(name, "method")) return text(r.Method, v);
    return true;
  }
  bool attributeOf(XmlApiParam& r, std::string_view name, Text v) {
    if (is(name, "name")) return text(r.Name, v);
    if (is(name, "trans-type")) return text(r.TransType, v);
    if (is(name, "type")) return text(r.Type, v);
    if (is(name, "desc")) return text(r.Desc, v);
    if (is(name, "ref")) return text(r.Ref, v);
    if (is(name, "must")) return boolean(r.Must, v);
    if (is(name, "default-value")) return text(r.DefaultValue, v);
    return true;
  }
  bool attributeOf(XmlSuccess& r, std::string_view name, Text v) {
    if (is(name, "ref")) return text(r.Ref, v);
    if (is(name, "desc")) return text(r.Desc, v);
    return true;
  }
  bool attributeOf(XmlFailure& r, std::string_view name, Text v) {
    if (is(name, "ref")) return text(r.Ref, v);
    if (is(name, "desc")) return text(r.Desc, v);
    return true;
  }
  bool attributeOf(XmlTable& r, std::string_view name, Text v) {
    if (is(name, "name")) return text(r.Name, v);
    if (is(name, "desc")) return text(r.Desc, v);
    return true;
  }
  bool attributeOf(XmlColumn& r, std::string_view name, Text v) {
    if (is(name, "name")) return text(r.Name, v);
    if (is(name, "caption")) return text(r.Caption, v);
    if (is(name, "isNull")) return boolean(r.IsNull, v);
    if (is(name, "isPK")) return boolean(r.IsPK, v);
    if (is(name, "isIndex")) return boolean(r.IsIndex, v);
    if (is(name, "autoIncrement")) return boolean(r.AutoIncrement, v);
    if (is(name, "isUnique")) return boolean(r.IsUnique, v);
    if (is(name, "size")) return integer(r.Size, v);
    if (is(name, "type")) return text(r.Type, v);
    if (is(name, "dbtype")) return text(r.DbType, v);
    if (is(name, "default-value")) return text(r.DefaultValue, v);
    return true;
  }
  bool attributeOf(XmlBean& r, std::string_view name, Text v) {
    if (is(name, "name")) return text(r.Name, v);
    if (is(name, "desc")) return text(r.Desc, v);
    if (is(name, "inher")) return text(r.Inher, v);
    return true;
  }
  bool attributeOf(XmlProp& r, std::string_view name, Text v) {
    if (is(name, "name")) return text(r.Name, v);
    if (is(name, "caption")) return text(r.Caption, v);
    if (is(name, "type")) return text(r.Type, v);
    if (is(name, "default-value")) return text(r.DefaultValue, v);
    return true;
  }
  template <class Record>
  bool attributeOf(Record&, std::string_view, Text) {
    return true;  // records without attributes
  }

  // Children: a list child adds a new record to its scratch list, a single child decodes into
  // the one held.
  bool childOf(XmlApplication& r, std::string_view name) {
    if (is(name, "controllers")) return element(r.Controllers);
    if (is(name, "tables")) return element(r.Tables);
    if (is(name, "beans")) return element(r.Beans);
    return skip();
  }
  bool childOf(XmlControllers&, std::string_view name) {
    return is(name, "controller") ? element(placed(added<XmlController>())) : skip();
  }
  bool childOf(XmlController&, std::string_view name) {
    return is(name, "api") ? element(added<XmlApi>()) : skip();
  }
  bool childOf(XmlApi& r, std::string_view name) {
    if (is(name, "param")) return element(added<XmlApiParam>());
    if (is(name, "return")) return element(r.Return);
    return skip();
  }
  bool childOf(XmlReturn& r, std::string_view name) {
    if (is(name, "success")) return element(r.Success);
    if (is(name, "failure")) return element(r.Failure);
    return skip();
  }
  bool childOf(XmlTables&, std::string_view name) {
    return is(name, "table") ? element(named(added<XmlTable>())) : skip();
  }
  bool childOf(XmlTable&, std::string_view name) {
    return is(name, "column") ? element(added<XmlColumn>()) : skip();
  }
  bool childOf(XmlBeans&, std::string_view name) {
    return is(name, "bean") ? element(named(added<XmlBean>())) : skip();
  }
  bool childOf(XmlBean&, std::string_view name) {
    return is(name, "prop") ? element(added<XmlProp>()) : skip();
  }
  template <class Record>
  bool childOf(Record&, std::string_view) {
    return skip();  // records without children
  }

  DecodeError failure() const { return error ? *error : reader.error(); }
};

}  // namespace

std::optional<DecodeError> decode(std::string_view content, std::shared_ptr<const void> owner,
                                  XmlApplication& application) {
  application.Texts.descriptor = std::move(owner);
  Decoder decoder{content, xml::Reader(content), application.Texts.decoded, std::nullopt, {}};
  for (;;) {
    const Event event = decoder.reader.next();
    if (event == Event::Start) break;
    if (event == Event::Eof) return DecodeError{"EOF"};
    if (event == Event::Error) return decoder.reader.error();
  }
  const std::string_view root = decoder.reader.start().local;
  if (root != "application") {
    return DecodeError{"expected element type <application> but have <" + std::string(root) + ">"};
  }
  // Reading ends with the root element: nothing after it is looked at.
  if (!decoder.element(decoder.named(application))) return decoder.failure();
  return std::nullopt;
}

std::optional<DecodeError> decode(std::string_view content, XmlApplication& application) {
  auto copy = std::make_shared<const std::string>(content);
  const std::string_view bytes = *copy;
  return decode(bytes, std::move(copy), application);
}

std::optional<DecodeError> decode(std::shared_ptr<platform::FileContent> file, XmlApplication& application) {
  const std::string_view bytes = file->view();
  platform::FileContent* content = file.get();
  if (auto error = decode(bytes, std::move(file), application)) return error;
  application.Texts.file = content;
  return std::nullopt;
}

}  // namespace descriptor

#pragma once
// The application descriptor as plain records, one per element, fields in the element's order.
// Filled once by `decode`, only read afterwards, or taken apart in order by the ControllerCursor
// at the end of this file.
//
// Their texts are views, not copies: into the descriptor's bytes where a text is written as it
// is, or into the application's own store where it needed decoding (references, line ends). The
// application keeps both alive, so a decoded descriptor costs little more than its file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class FileContent;
}

namespace descriptor {

// A text of a record. A view of a temporary string would dangle at once, so no string converts
// to one implicitly: making one from a string is a visible choice of what outlives the records.
struct Text : std::string_view {
  using std::string_view::string_view;
  constexpr Text(std::string_view text) : std::string_view(text) {}
  Text(const std::string&) = delete;
  Text(std::string&&) = delete;
};

// Where the texts that needed decoding live: blocks that never move, shared by copies of the
// records.
class TextStore {
 public:
  // A copy of `text` that lives as long as the store (or a copy of it). Mostly the current block
  // has room: that copy is made here, without a call.
  Text keep(std::string_view text) {
    if (blocks_ && !text.empty() && text.size() <= blocks_->left) {
      char* const copy = blocks_->next;
      std::memcpy(copy, text.data(), text.size());
      blocks_->next += text.size();
      blocks_->left -= text.size();
      return Text(std::string_view(copy, text.size()));
    }
    return keepElsewhere(text);
  }

 private:
  Text keepElsewhere(std::string_view text);

  struct Blocks {
    std::vector<std::unique_ptr<char[]>> blocks;
    char* next = nullptr;
    std::size_t left = 0;
  };
  std::shared_ptr<Blocks> blocks_;
};

// What the records' texts point into.
struct TextSources {
  std::shared_ptr<const void> descriptor;  // keeps the descriptor's bytes alive
  TextStore decoded;
  // The same bytes when they are a file's, whose memory can be given back in parts (see
  // ControllerCursor); null for bytes of any other kind.
  platform::FileContent* file = nullptr;
};

// An element's name as written: its namespace (resolved from a prefix or a default namespace)
// and its local name.
struct XmlName {
  Text Space;
  Text Local;
};

struct XmlApiParam {
  Text Name;          // name
  Text TransType;     // trans-type
  Text Type;          // type
  Text Desc;          // desc
  Text Ref;           // ref
  bool Must = false;  // must
  Text DefaultValue;  // default-value
};

struct XmlSuccess {
  Text Ref;   // ref
  Text Desc;  // desc
};

struct XmlFailure {
  Text Ref;   // ref
  Text Desc;  // desc
};

struct XmlReturn {
  XmlSuccess Success;  // <success>
  XmlFailure Failure;  // <failure>
};

struct XmlApi {
  Text Name;                           // name
  Text Desc;                           // desc
  Text Function;                       // function
  Text Table;                          // table
  Text Method;                         // method
  std::vector<XmlApiParam> ParamList;  // <param>*
  XmlReturn Return;                    // <return>
};

struct XmlController {
  Text Name;                 // name
  Text Desc;                 // desc
  Text Dir;                  // dir
  bool SkipLogin = false;    // skip_login
  std::vector<XmlApi> Apis;  // <api>*
  Text ApplicationName;      // never filled from the file
  Text PackageName;          // never filled from the file
  std::size_t Offset = 0;    // where the element's name starts in the descriptor's bytes
};

struct XmlControllers {
  std::vector<XmlController> ControllerList;  // <controller>*
};

struct XmlColumn {
  Text Name;                   // name
  Text Caption;                // caption
  bool IsNull = false;         // isNull
  bool IsPK = false;           // isPK
  bool IsIndex = false;        // isIndex
  bool AutoIncrement = false;  // autoIncrement
  bool IsUnique = false;       // isUnique
  std::int64_t Size = 0;       // size
  Text Type;                   // type
  Text DbType;                 // dbtype
  Text DefaultValue;           // default-value
};

struct XmlTable {
  XmlName XMLName;                    // the element's own name
  Text Name;                          // name
  Text Desc;                          // desc
  bool ImportDateTime = false;        // never filled from the file
  std::vector<XmlColumn> ColumnList;  // <column>*
};

struct XmlTables {
  std::vector<XmlTable> TableList;  // <table>*
};

struct XmlProp {
  Text Name;          // name
  Text Caption;       // caption
  Text Type;          // type
  Text DefaultValue;  // default-value
};

struct XmlBean {
  XmlName XMLName;                // the element's own name
  Text Name;                      // name
  Text Desc;                      // desc
  Text Inher;                     // inher
  bool ImportDateTime = false;    // never filled from the file
  std::vector<XmlProp> PropList;  // <prop>*
};

struct XmlBeans {
  std::vector<XmlBean> BeanList;  // <bean>*
};

struct XmlApplication {
  XmlName XMLName;             // the root element's own name
  Text ApplicationName;        // name
  Text PackageName;            // packagename
  Text Desc;                   // desc
  XmlControllers Controllers;  // <controllers>
  XmlTables Tables;            // <tables>
  XmlBeans Beans;              // <beans>
  TextSources Texts;           // what the texts above point into
};

// Hands out the controllers of an application that is being taken apart, in order, and gives
// back what lies behind them: a controller's apis when the next one is asked for, and every
// thousand apis or so the descriptor's bytes before the controller handed out next. Records are
// filled in the order they are written and each text from the file lies inside its element, so
// nothing still to come reads those bytes, and what the consumer builds does not add up with the
// whole file. From the cursor's making on, the consumer reads only the controller it was handed
// last. The bytes go back only when they are a file's and these records alone hold them (a copy
// of the records sharing them still reads them).
class ControllerCursor {
 public:
  explicit ControllerCursor(XmlApplication& application) : application_(application) {}
  // The next controller, or nullptr after the last.
  XmlController* next();
  // The offset in the descriptor's bytes before which they have been given back; 0 while none.
  std::size_t releasedBefore() const { return releasedBefore_; }

 private:
  XmlApplication& application_;
  std::size_t next_ = 0;              // the index of the controller handed out next
  std::size_t apisSinceRelease_ = 0;  // in the controllers handed out since the last release
  std::size_t releasedBefore_ = 0;
};

}  // namespace descriptor

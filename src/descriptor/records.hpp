#pragma once
// The application descriptor as plain records, one per element, fields in the element's order.
// Filled once by `decode`, only read afterwards.
//
// Their texts are views, not copies: into the descriptor's bytes where a text is written as it
// is, or into the application's own store where it needed decoding (references, line ends). The
// application keeps both alive, so a decoded descriptor costs little more than its file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
  // Where the owner of the descriptor's bytes can give back the memory of those before an
  // offset. Records are filled in the order they are written, and each text from the file lies
  // inside its element, so a consumer that takes controllers in order and is done with those
  // before one may release the bytes before that one's `Offset`: what it builds then does not
  // add up with the whole file.
  std::function<void(std::size_t offset)> releaseBefore;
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

}  // namespace descriptor

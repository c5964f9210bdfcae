#pragma once
// The application descriptor as plain records, one per element, fields in the element's order.
// Filled once by `decode`, only read afterwards.
#include <cstdint>
#include <string>
#include <vector>

namespace descriptor {

// An element's name as written: its namespace (resolved from a prefix or a default namespace)
// and its local name.
struct XmlName {
  std::string Space;
  std::string Local;
};

struct XmlApiParam {
  std::string Name;          // name
  std::string TransType;     // trans-type
  std::string Type;          // type
  std::string Desc;          // desc
  std::string Ref;           // ref
  bool Must = false;         // must
  std::string DefaultValue;  // default-value
};

struct XmlSuccess {
  std::string Ref;   // ref
  std::string Desc;  // desc
};

struct XmlFailure {
  std::string Ref;   // ref
  std::string Desc;  // desc
};

struct XmlReturn {
  XmlSuccess Success;  // <success>
  XmlFailure Failure;  // <failure>
};

struct XmlApi {
  std::string Name;                    // name
  std::string Desc;                    // desc
  std::string Function;                // function
  std::string Table;                   // table
  std::string Method;                  // method
  std::vector<XmlApiParam> ParamList;  // <param>*
  XmlReturn Return;                    // <return>
};

struct XmlController {
  std::string Name;             // name
  std::string Desc;             // desc
  std::string Dir;              // dir
  bool SkipLogin = false;       // skip_login
  std::vector<XmlApi> Apis;     // <api>*
  std::string ApplicationName;  // never filled from the file
  std::string PackageName;      // never filled from the file
};

struct XmlControllers {
  std::vector<XmlController> ControllerList;  // <controller>*
};

struct XmlColumn {
  std::string Name;            // name
  std::string Caption;         // caption
  bool IsNull = false;         // isNull
  bool IsPK = false;           // isPK
  bool IsIndex = false;        // isIndex
  bool AutoIncrement = false;  // autoIncrement
  bool IsUnique = false;       // isUnique
  std::int64_t Size = 0;       // size
  std::string Type;            // type
  std::string DbType;          // dbtype
  std::string DefaultValue;    // default-value
};

struct XmlTable {
  XmlName XMLName;                    // the element's own name
  std::string Name;                   // name
  std::string Desc;                   // desc
  bool ImportDateTime = false;        // never filled from the file
  std::vector<XmlColumn> ColumnList;  // <column>*
};

struct XmlTables {
  std::vector<XmlTable> TableList;  // <table>*
};

struct XmlProp {
  std::string Name;          // name
  std::string Caption;       // caption
  std::string Type;          // type
  std::string DefaultValue;  // default-value
};

struct XmlBean {
  XmlName XMLName;                // the element's own name
  std::string Name;               // name
  std::string Desc;               // desc
  std::string Inher;              // inher
  bool ImportDateTime = false;    // never filled from the file
  std::vector<XmlProp> PropList;  // <prop>*
};

struct XmlBeans {
  std::vector<XmlBean> BeanList;  // <bean>*
};

struct XmlApplication {
  XmlName XMLName;              // the root element's own name
  std::string ApplicationName;  // name
  std::string PackageName;      // packagename
  std::string Desc;             // desc
  XmlControllers Controllers;   // <controllers>
  XmlTables Tables;             // <tables>
  XmlBeans Beans;               // <beans>
};

}  // namespace descriptor

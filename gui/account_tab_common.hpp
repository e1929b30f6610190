#pragma once
// What the account tab's files share: the converters between its records' texts and Qt's, the
// text of a record's member as a cell or a field shows it, and the mark of a wrong field.
#include <QLineEdit>
#include <nlohmann/json.hpp>
#include <string>

namespace corvantis {

// The texts the tab's files pass between the file's records and the widgets.
namespace account_tab_text {
using json = nlohmann::ordered_json;
inline QString q(const std::string& s) { return QString::fromStdString(s); }
inline std::string s(const QString& q) { return q.toStdString(); }
}  // namespace account_tab_text

// Marks a field as wrong or clears the mark, by tinting its background from the palette (light
// red, or dark red on a dark palette): no border that moves the form, no colour frozen against a
// palette change. The key field keeps its "*".
void set_marked(QLineEdit* edit, bool bad);

// Returns the member `key` of an account record as text; "" when it is absent or null.
std::string cell_text(const nlohmann::ordered_json& record, const char* key);

}  // namespace corvantis

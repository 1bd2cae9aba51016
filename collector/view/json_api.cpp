/*
 * Builds the API's JSON as strings by hand. `object` collects members in call order: add turns a
 * value into JSON through the `value` overloads, raw takes text that is JSON already, such as a
 * nested array, and done closes the brace. row_json and group_members hold the members that
 * several answers share, so a change there shows in each of them. The public functions end their
 * answer with a line feed.
 */
#include "collector/view/json_api.h"

#include "collector/text/text_escape.h"
#include "collector/text/time_text.h"

namespace {

std::string value(int64_t number) { return std::to_string(number); }
// A std::string converts equally well to string_view and to optional, which makes a plain call
// ambiguous; callers therefore wrap such members in std::string_view.
std::string value(std::string_view text) { return json_string(text); }
// An absent value becomes null, so the key stays in the answer.
std::string value(const std::optional<std::string>& text) {
  return text ? json_string(*text) : "null";
}
std::string value(const std::optional<int64_t>& number) {
  return number ? std::to_string(*number) : "null";
}
std::string time_value(int64_t seconds) { return json_string(utc_iso(seconds)); }

// An object built member by member.
struct object {
  std::string text = "{";
  template <class T>
  object& add(std::string_view name, const T& member) {
    return raw(name, value(member));
  }
  // `json` goes in unchecked, so it must be one complete JSON value; names are not checked for
  // repeats. A length above 1 means that a member already follows the opening brace and a comma is
  // due.
  object& raw(std::string_view name, const std::string& json) {
    if (text.size() > 1) text += ',';
    text += json_string(name) + ':' + json;
    return *this;
  }
  // Gives a copy with the brace and leaves `text` open.
  std::string done() { return text + '}'; }
};

// `to_json` must give a complete JSON value for one item; no items give [].
template <class T, class F>
std::string array(const std::vector<T>& items, F to_json) {
  std::string out = "[";
  for (const T& item : items) {
    if (out.size() > 1) out += ',';
    out += to_json(item);
  }
  return out + ']';
}

std::string row_json(const log_row& row) {
  object out;
  // An empty name is sent as null. The keys in this chain are there for every row, while those
  // below depend on how the run ended.
  out.add("id", row.id)
      .raw("started", time_value(row.started))
      .add("name", row.name.empty() ? std::optional<std::string>() : row.name)
      .raw("received", time_value(row.received))
      .raw("last_received", time_value(row.last_received))
      .add("uploads", row.uploads)
      .add("size", row.size)
      .add("kept", row.kept)
      .add("client", std::string_view(row.client))
      .add("product", row.product)
      .add("version", row.version)
      .add("major_version", row.major_version)
      .add("minor_version", row.minor_version)
      .add("product_type", row.product_type)
      .add("suite_mask", row.suite_mask)
      .add("bitness", row.bitness)
      .add("distribution", row.distribution)
      .add("libc", row.libc)
      .add("processor", row.processor)
      .add("processors", row.processors)
      .add("memory_mib", row.memory_mib)
      .add("locale", row.locale)
      .add("errors", row.error_reports)
      .raw("terminated", row.terminated ? "true" : "false")
      .raw("crashed", row.crashed ? "true" : "false");
  // A terminated run keeps its signal in the same fields that a crash uses for its exception, so
  // the keys differ here to tell them apart.
  if (row.terminated) {
    out.add("signal", std::string_view(row.exception_type))
        .add("terminated_line", std::string_view(row.exception_line));
  }
  if (row.crashed) {
    out.add("crash_kind", std::string_view(crash_kind_name(row.kind)))
        .add("exception_type", std::string_view(row.exception_type))
        .add("exception_line", std::string_view(row.exception_line))
        .add("signature", std::string_view(row.signature))
        .add("signature_id", std::string_view(row.signature_id));
  }
  return out.done();
}

}  // namespace

std::string summary_json(const summary& totals) {
  return object()
      .add("runs", totals.runs)
      .add("crashed", totals.crashed)
      .add("uploads", totals.uploads)
      .add("terminated", totals.terminated)
      .add("errors", totals.errors)
      .raw("versions", array(totals.versions,
                             [](const version_row& row) {
                               // The temporary lives to the end of the return expression, long
                               // enough for the chained references; done hands back a separate
                               // string.
                               return object()
                                   .add("product", std::string_view(row.product))
                                   .add("version", std::string_view(row.version))
                                   .add("runs", row.runs)
                                   .add("crashed", row.crashed)
                                   .add("terminated", row.terminated)
                                   .add("errors", row.errors)
                                   .done();
                             }))
      .raw("days", array(totals.days,
                         [](const day_row& row) {
                           return object()
                               .add("day", std::string_view(row.day))
                               .add("runs", row.runs)
                               .add("crashed", row.crashed)
                               .add("terminated", row.terminated)
                               .add("errors", row.errors)
                               .done();
                         }))
      .done() + "\n";
}

// What crash and error groups alike have.
template <class Group>
object& group_members(object& out, const Group& group) {
  // Returns `out` itself, so the caller goes on adding its own counts to the same object.
  return out.add("signature_id", std::string_view(group.signature_id))
      .add("signature", std::string_view(group.signature))
      .add("exception_type", std::string_view(group.exception_type))
      .add("example", std::string_view(group.example))
      .add("versions", std::string_view(group.versions))
      .add("product", std::string_view(group.products))
      .raw("first_seen", time_value(group.first_seen))
      .raw("last_seen", time_value(group.last_seen));
}

std::string crash_groups_json(const std::vector<crash_group>& groups) {
  return array(groups,
               [](const crash_group& group) {
                 // Named, because group_members takes a non-const reference, which a temporary
                 // cannot bind to.
                 object out;
                 return group_members(out, group)
                     .add("crash_kind", std::string_view(crash_kind_name(group.kind)))
                     .add("count", group.count)
                     .done();
               }) + "\n";
}

std::string error_groups_json(const std::vector<error_group>& groups) {
  return array(groups,
               [](const error_group& group) {
                 object out;
                 return group_members(out, group)
                     .add("reports", group.reports)
                     .add("runs", group.runs)
                     .done();
               }) + "\n";
}

std::string logs_json(const log_page& page) {
  return object()
             .add("total", page.total)
             .raw("more", page.more ? "true" : "false")
             .raw("logs", array(page.rows, row_json))
             .done() +
         "\n";
}

std::string log_json(const log_row& row, std::string_view shown) {
  std::string out = row_json(row);
  // Takes off row_json's closing brace so that more members can follow; the return below puts it
  // back.
  out.pop_back();
  // Compares raw bytes, before escaping makes the text longer: 2097152 shown of 3000000 kept gives
  // true.
  bool cut = static_cast<int64_t>(shown.size()) < row.kept;
  std::string errors = array(row.errors, [](const error_report& error) {
    return object()
        .add("exception_type", std::string_view(error.exception_type))
        .add("exception_line", std::string_view(error.exception_line))
        .add("signature", std::string_view(error.signature))
        .add("signature_id", std::string_view(error.signature_id))
        .add("reports", error.count)
        .done();
  });
  // Starts with a comma because row_json has written members before it.
  return out + ",\"error_groups\":" + errors + ",\"text\":" + json_string(shown) +
         ",\"text_truncated\":" + (cut ? "true" : "false") + "}\n";
}

std::string error_json(std::string_view message) {
  return object().add("error", message).done() + "\n";
}

/*
 * Renders the web view as complete HTML pages, each returned as one string. A public page function
 * gathers a body out of headings, tables and links, and page wraps it with the title, style and
 * navigation. Text from logs passes through html_escape where it is put into the markup, because
 * page adds the body as it stands. Filtered links into the log list come from logs_link, which
 * turns a log_filter into a query, so the dashboard, group tables, paging and single log lead to
 * the same list. No state is kept between calls.
 */
#include "collector/view/web_pages.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <utility>

#include "collector/crash/crash_signature.h"
#include "collector/text/text_escape.h"
#include "collector/text/time_text.h"

namespace {

// Sits inline in each page. The names ok, warn, crash and muted are also chosen by code below, in
// crash_free_class and run_end, so a rename has to cover both places.
constexpr std::string_view style = R"css(
body{font:14px/1.4 system-ui,sans-serif;margin:0;color:#1d2330;background:#f6f7f9}
header{background:#1d2330;color:#fff;padding:10px 24px;display:flex;gap:24px;align-items:baseline}
header a{color:#cfd8ea;text-decoration:none}header strong{font-size:16px}
main{padding:16px 24px;max-width:1200px}
h1{font-size:20px;margin:8px 0 16px}h2{font-size:16px;margin:24px 0 8px}
table{border-collapse:collapse;background:#fff;width:100%}
th,td{text-align:left;padding:5px 8px;border-bottom:1px solid #e3e6eb;vertical-align:top}
th{background:#eef0f4;font-weight:600}td.n,th.n{text-align:right}
.cards{display:flex;gap:12px;flex-wrap:wrap}
.card{background:#fff;border:1px solid #e3e6eb;padding:10px 16px;min-width:140px}
.card b{display:block;font-size:22px}
.crash{color:#b3261e}.ok{color:#1e7a3c}.warn{color:#9a6400}
code,pre{font:12px/1.45 ui-monospace,monospace}
pre{background:#fff;border:1px solid #e3e6eb;padding:10px;overflow:auto;white-space:pre-wrap;word-break:break-all}
pre.traceback,mark.traceback{background:#fdecea;color:#5c1410}
pre.traceback{border-color:#f0b8b2}
form.filters{display:flex;gap:8px;flex-wrap:wrap;margin-bottom:12px}
form.filters label{display:flex;flex-direction:column;font-size:12px}
.muted{color:#6b7385}
svg text{font:11px system-ui,sans-serif;fill:#4a5263}
)css";

// Escapes `title` but not `body`: the caller must have escaped any text from outside that it put
// there.
std::string page(std::string_view title, std::string_view body) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                    "<meta name=\"viewport\" content=\"width=device-width\"><title>";
  out += html_escape(title);
  out += " · log collector</title><style>";
  out += style;
  out += "</style></head><body><header><strong>Log collector</strong>"
         "<a href=\"/\">Dashboard</a><a href=\"/crashes\">Crash groups</a>"
         "<a href=\"/errors\">Errors</a>"
         "<a href=\"/logs\">Logs</a></header><main>";
  out += body;
  out += "</main></body></html>\n";
  return out;
}

std::string number(int64_t value) { return std::to_string(value); }

// The share of runs that did not crash, as "97.5 %".
std::string crash_free(int64_t runs, int64_t crashed) {
  // No runs means no share; this also keeps the division below from having a zero divisor.
  if (runs == 0) return "–";
  char text[16];
  // One decimal, rounded: 1 crash in 40 runs reads 97.5 %, but 1 in 10000 reads 100.0 %.
  std::snprintf(text, sizeof text, "%.1f %%", 100.0 * static_cast<double>(runs - crashed) /
                                                  static_cast<double>(runs));
  return text;
}

// How the crash-free share is coloured: good only when crashes are rare.
std::string crash_free_class(int64_t runs, int64_t crashed) {
  if (runs == 0) return "muted";
  // Of 200 runs, 1 crash gives 0.995 and ok, 2 give 0.99 and warn, 11 give 0.945 and crash.
  double share = static_cast<double>(runs - crashed) / static_cast<double>(runs);
  return share >= 0.995 ? "ok" : share >= 0.95 ? "warn" : "crash";
}

// Gives finished HTML, which a caller must not escape again; the question mark stands for a value
// that is absent, while an empty string stays empty.
std::string optional_text(const std::optional<std::string>& value) {
  return value ? html_escape(*value) : "<span class=\"muted\">?</span>";
}

std::string optional_number(const std::optional<int64_t>& value) {
  return value ? number(*value) : "?";
}

// Encodes twice for two readers: url_encode lets a value hold '&' or '=' without splitting the
// query, and html_escape makes the whole link fit a quoted attribute. Product "a b" at offset 50
// gives /logs?product=a%20b&amp;offset=50. The offset comes from the argument, not from `filter`,
// and the filter's limit is not carried over.
std::string logs_link(const log_filter& filter, int64_t offset) {
  std::string query;
  auto add = [&](const char* name, const std::string& value) {
    query += (query.empty() ? "?" : "&");
    query += name;
    query += '=';
    query += url_encode(value);
  };
  if (filter.product) add("product", *filter.product);
  if (filter.version) add("version", *filter.version);
  if (filter.signature_id) add("signature", *filter.signature_id);
  if (filter.search) add("q", *filter.search);
  if (filter.error_id) add("error", *filter.error_id);
  if (filter.distribution) add("distribution", *filter.distribution);
  if (filter.libc) add("libc", *filter.libc);
  // Three states: unset leaves the parameter out, while false is a value and is written as no.
  if (filter.crashed) add("crashed", *filter.crashed ? "yes" : "no");
  if (offset > 0) add("offset", number(offset));
  return html_escape("/logs" + query);
}

// A table of groups, crash or error groups alike: each signature linked to
// its runs (`runs_of` gives their filter), its latest line, the counts that
// `counts` gives as cells (headed by `count_headings`), its versions,
// products and times.
template <class Group, class Filter, class Counts>
std::string groups_table(const std::vector<Group>& groups, size_t limit, const char* row_class,
                         const char* none, const char* count_headings, Filter runs_of,
                         Counts counts) {
  // `none`, `row_class` and `count_headings` go in unescaped, so they must be fixed markup.
  if (groups.empty()) return std::string("<p class=\"muted\">") + none + "</p>";
  std::string out = std::string("<table><tr><th>Signature</th><th>Latest exception</th>") +
                    count_headings +
                    "<th>Versions</th><th>Product</th><th>First seen</th><th>Last seen</th></tr>";
  for (size_t i = 0; i < groups.size() && i < limit; ++i) {
    const Group& group = groups[i];
    // `counts` must return as many cells as `count_headings` has headings, or the columns to the
    // right shift.
    out += std::string("<tr class=\"") + row_class + "\"><td><a href=\"" +
           logs_link(runs_of(group), 0) + "\"><code>" + html_escape(group.signature) +
           "</code></a></td><td><code>" + html_escape(group.example) + "</code></td>" +
           counts(group) + "<td>" + html_escape(group.versions) + "</td><td>" +
           html_escape(group.products) + "</td><td>" + utc_iso(group.first_seen) + "</td><td>" +
           utc_iso(group.last_seen) + "</td></tr>";
  }
  out += "</table>";
  return out;
}

std::string count_cell(int64_t value) { return "<td class=\"n\">" + number(value) + "</td>"; }

std::string crash_groups_table(const std::vector<crash_group>& groups, size_t limit) {
  return groups_table(
      groups, limit, "crash-group", "No crashes.", "<th class=\"n\">Crashes</th>",
      [](const crash_group& group) {
        log_filter filter;
        // A crash group is looked up by signature_id and an error group by error_id; these are
        // separate filter fields and query parameters, although both groups name their key
        // signature_id.
        filter.signature_id = group.signature_id;
        return filter;
      },
      [](const crash_group& group) { return count_cell(group.count); });
}

std::string error_groups_table(const std::vector<error_group>& groups, size_t limit) {
  return groups_table(
      groups, limit, "error-group", "No non-fatal errors.",
      "<th class=\"n\">Reports</th><th class=\"n\">Runs</th>",
      [](const error_group& group) {
        log_filter filter;
        filter.error_id = group.signature_id;
        return filter;
      },
      [](const error_group& group) { return count_cell(group.reports) + count_cell(group.runs); });
}

// How a run ended, as the log list shows it.
std::string run_end(const log_row& row) {
  // exception_type holds an exception for a crash but the signal for a terminated run, so the
  // flags decide how it is worded.
  if (row.crashed) return "<span class=\"crash\">" + html_escape(row.exception_type) + "</span>";
  if (row.terminated) {
    return "<span class=\"muted\">terminated (" + html_escape(row.exception_type) + ")</span>";
  }
  return "<span class=\"ok\">no</span>";
}

}  // namespace

// Draws one slot for each of the last chart_days days, filled or not, as inline SVG. `per_day` has
// to run from oldest to newest, because its last row is taken as the latest day.
std::string runs_chart(const std::vector<day_row>& per_day, int64_t now) {
  using namespace std::chrono;
  auto to_days = [](const std::string& text) {
    int y = 0;
    unsigned m = 0, d = 0;
    std::sscanf(text.c_str(), "%d-%u-%u", &y, &m, &d);
    return sys_days{year{y} / month{m} / day{d}};
  };
  sys_days last = floor<days>(sys_seconds{seconds{now}});
  // The window ends today even when today has no runs, and later if the data holds a later day, so
  // a day ahead of `now` is still drawn.
  if (!per_day.empty()) last = std::max(last, to_days(per_day.back().day));
  // Both ends count, hence the minus one: 30 days ending on 30 January start on 1 January.
  sys_days first = last - days{chart_days - 1};

  // Keyed by days since `first`, which is the loop index further down. The pointers refer into
  // `per_day`, which stays unchanged here.
  std::map<int64_t, const day_row*> by_day;
  // Starts at 1 because the bar heights are divided by it, and a chart without runs would
  // otherwise divide by zero.
  int64_t highest = 1;
  for (const day_row& row : per_day) {
    sys_days day = to_days(row.day);
    // Skipped before `highest` is updated, so that a busy day outside the window does not flatten
    // the bars.
    if (day < first) continue;
    by_day[(day - first).count()] = &row;
    highest = std::max(highest, row.runs);
  }

  // SVG's y axis points down: the base line lies at 220 - 24 = 196, and `plot` leaves 186 units
  // above it for the highest bar.
  constexpr int width = 760, height = 220, left = 40, bottom = 24, top = 10;
  constexpr int plot = height - bottom - top;
  const double slot = static_cast<double>(width - left - 10) / chart_days;
  std::string out = "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    number(width) + "\" height=\"" + number(height) + "\" viewBox=\"0 0 " +
                    number(width) + " " + number(height) +
                    "\" role=\"img\" aria-label=\"Runs and crashes per day\">";
  char buffer[512];
  std::snprintf(buffer, sizeof buffer,
                "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#9aa3b5\"/>"
                "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%lld</text>"
                "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">0</text>",
                left, height - bottom, width - 10, height - bottom, left - 6, top + 10,
                static_cast<long long>(highest), left - 6, height - bottom);
  out += buffer;
  for (int i = 0; i < chart_days; ++i) {
    sys_days day = first + days{i};
    int64_t day_seconds = duration_cast<seconds>(day.time_since_epoch()).count();
    // A day without a row still gets its slot and tooltip, with zero runs, which keeps the time
    // axis even.
    auto found = by_day.find(i);
    int64_t runs = found == by_day.end() ? 0 : found->second->runs;
    int64_t crashed = found == by_day.end() ? 0 : found->second->crashed;
    double x = left + i * slot + 1;
    // Scaled to the busiest day: 25 runs where `highest` is 50 give 186 * 25 / 50 = 93 units, so
    // the bar's top is at y = 103.
    double run_height = static_cast<double>(plot) * static_cast<double>(runs) /
                        static_cast<double>(highest);
    double crash_height = static_cast<double>(plot) * static_cast<double>(crashed) /
                          static_cast<double>(highest);
    // Both bars share x and base line. SVG paints in document order, so the crash bar has to come
    // second to lie over the run bar and show as a part of it.
    std::snprintf(buffer, sizeof buffer,
                  "<g class=\"day\" data-day=\"%s\" data-runs=\"%lld\" data-crashed=\"%lld\">"
                  "<title>%s: %lld runs, %lld crashed</title>"
                  "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#7d9bd1\"/>"
                  "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#d0453a\"/>"
                  "</g>",
                  utc_day(day_seconds).c_str(), static_cast<long long>(runs),
                  static_cast<long long>(crashed), utc_day(day_seconds).c_str(),
                  static_cast<long long>(runs), static_cast<long long>(crashed), x,
                  height - bottom - run_height, slot - 2, run_height, x,
                  height - bottom - crash_height, slot - 2, crash_height);
    out += buffer;
    if ((chart_days - 1 - i) % 7 == 0) {  // weekly, counted back from the last day
      // Drops the year: 2026-12-21 is labelled 12-21.
      std::snprintf(buffer, sizeof buffer, "<text x=\"%.1f\" y=\"%d\">%s</text>", x,
                    height - 8, utc_day(day_seconds).substr(5).c_str());
      out += buffer;
    }
  }
  out += "</svg><p class=\"muted\"><span style=\"color:#7d9bd1\">■</span> runs "
         "<span style=\"color:#d0453a\">■</span> crashed, per day (UTC)</p>";
  return out;
}

// Puts the page together from top to bottom: total cards, the daily chart, the version table and
// the first groups of each kind. `now` is passed on to runs_chart and serves nothing else.
std::string dashboard_page(const summary& totals, const std::vector<crash_group>& groups,
                           const std::vector<error_group>& errors, int64_t now) {
  std::string body = "<h1>Dashboard</h1><div class=\"cards\">";
  body += "<div class=\"card\">Runs<b id=\"runs\">" + number(totals.runs) + "</b></div>";
  body += "<div class=\"card\">Crashed<b id=\"crashed\" class=\"crash\">" +
          number(totals.crashed) + "</b></div>";
  body += "<div class=\"card\">Crash-free<b id=\"crash-free\" class=\"" +
          crash_free_class(totals.runs, totals.crashed) + "\">" +
          crash_free(totals.runs, totals.crashed) + "</b></div>";
  body += "<div class=\"card\">Terminated<b id=\"terminated\">" + number(totals.terminated) +
          "</b><span class=\"muted\">SIGTERM, SIGHUP, Ctrl-C</span></div>";
  body += "<div class=\"card\">Non-fatal errors<b id=\"errors\" class=\"warn\">" +
          number(totals.errors) + "</b></div>";
  body += "<div class=\"card\">Uploads<b id=\"uploads\">" + number(totals.uploads) +
          "</b><span class=\"muted\">repeats included</span></div></div>";

  body += "<h2>Runs and crashes per day</h2>" + runs_chart(totals.days, now);

  body += "<h2>Runs per version</h2>";
  if (totals.versions.empty()) {
    body += "<p class=\"muted\">No logs yet.</p>";
  } else {
    body += "<table id=\"versions\"><tr><th>Product</th><th>Version</th><th class=\"n\">Runs</th>"
            "<th class=\"n\">Crashed</th><th class=\"n\">Crash-free</th>"
            "<th class=\"n\">Terminated</th><th class=\"n\">Errors</th></tr>";
    for (const version_row& row : totals.versions) {
      log_filter filter;
      filter.product = row.product;
      filter.version = row.version;
      body += "<tr class=\"version\"><td>" + html_escape(row.product) + "</td><td><a href=\"" +
              logs_link(filter, 0) + "\">" + html_escape(row.version) +
              "</a></td><td class=\"n\">" + number(row.runs) + "</td><td class=\"n\">" +
              number(row.crashed) + "</td><td class=\"n " +
              crash_free_class(row.runs, row.crashed) + "\">" + crash_free(row.runs, row.crashed) +
              "</td><td class=\"n\">" + number(row.terminated) + "</td><td class=\"n\">" +
              number(row.errors) + "</td></tr>";
    }
    body += "</table>";
  }
  // The limit of 20 must match the test after it, which offers the full list when groups were left
  // out; the error groups below follow the same pattern.
  body += "<h2>Crash groups</h2>" + crash_groups_table(groups, 20);
  if (groups.size() > 20) body += "<p><a href=\"/crashes\">All crash groups</a></p>";
  body += "<h2>Non-fatal errors</h2>" + error_groups_table(errors, 20);
  if (errors.size() > 20) body += "<p><a href=\"/errors\">All error groups</a></p>";
  return page("Dashboard", body);
}

std::string crashes_page(const std::vector<crash_group>& groups) {
  return page("Crash groups", "<h1>Crash groups</h1>" + crash_groups_table(groups, groups.size()));
}

std::string errors_page(const std::vector<error_group>& groups) {
  return page("Non-fatal errors",
              "<h1>Non-fatal errors</h1><p class=\"muted\">Exceptions in threads, in the "
              "unraisable hook and in worker processes, after which the run went on.</p>" +
                  error_groups_table(groups, groups.size()));
}

// Shows the filter as a form, then one page of rows with links to its neighbours. The form's field
// names equal the parameter names in logs_link, so that submitting the form and following a link
// produce the same kind of query; a new filter has to be added in both.
std::string logs_page(const log_filter& filter, const log_page& logs) {
  auto field = [](const char* name, const char* label, const std::optional<std::string>& value) {
    return std::string("<label>") + label + "<input name=\"" + name + "\" value=\"" +
           (value ? html_escape(*value) : "") + "\"></label>";
  };
  std::string body = "<h1>Logs</h1><form class=\"filters\" method=\"get\" action=\"/logs\">";
  body += field("product", "Product", filter.product);
  body += field("version", "Version", filter.version);
  body += field("signature", "Crash signature id", filter.signature_id);
  body += field("q", "Words in the log", filter.search);
  body += field("error", "Error signature id", filter.error_id);
  body += field("distribution", "Distribution", filter.distribution);
  body += field("libc", "C library", filter.libc);
  body += "<label>Crashed<select name=\"crashed\"><option value=\"\">any</option>";
  // An unset optional equals neither true nor false, so no option is marked and the browser shows
  // the first one, any.
  body += std::string("<option value=\"yes\"") + (filter.crashed == true ? " selected" : "") +
          ">yes</option><option value=\"no\"" + (filter.crashed == false ? " selected" : "") +
          ">no</option></select></label><label>&nbsp;<button>Filter</button></label></form>";

  body += "<p class=\"muted\">" + std::string(logs.more ? "more than " : "") +
          number(logs.total) + " matching logs</p>";
  body += "<table id=\"logs\"><tr><th>Log</th><th>Run started</th><th>Product</th><th>Version</th>"
          "<th>System</th><th>Crash</th><th class=\"n\">Errors</th><th class=\"n\">Uploads</th>"
          "<th>Client</th>"
          "<th class=\"n\">Bytes</th></tr>";
  for (const log_row& row : logs.rows) {
    body += "<tr class=\"log\"><td><a href=\"/logs/" + number(row.id) + "\">#" + number(row.id) +
            "</a></td><td>" + utc_iso(row.started) + "</td><td>" + optional_text(row.product) +
            "</td><td>" + optional_text(row.version) + "</td><td>" +
            optional_number(row.major_version) + "." + optional_number(row.minor_version) + ", " +
            optional_number(row.bitness) + "-bit</td><td>" +
            run_end(row) + "</td><td class=\"n\">" + number(row.error_reports) +
            "</td><td class=\"n\">" + number(row.uploads) + "</td><td>" +
            html_escape(row.client) + "</td><td class=\"n\">" + number(row.size) + "</td></tr>";
  }
  body += "</table><p>";
  if (filter.offset > 0) {
    // Clamped at 0, which logs_link leaves out: offset 30 with limit 50 links back to the first
    // page.
    body += "<a href=\"" + logs_link(filter, std::max<int64_t>(0, filter.offset - filter.limit)) +
            "\">« newer</a> ";
  }
  // Offset 100 with 50 rows of 170 in total leaves more to show, and the link goes to offset +
  // limit. `more` covers a total that stopped short of the real count.
  if (logs.more || filter.offset + static_cast<int64_t>(logs.rows.size()) < logs.total) {
    body += "<a href=\"" + logs_link(filter, filter.offset + filter.limit) + "\">older »</a>";
  }
  body += "</p>";
  return page("Logs", body);
}

// `shown` is the front of the kept text and may be shorter than it. `traceback` is passed
// separately, so it can appear in its own section even when it lies beyond `shown`; if it is
// empty, that section and the mark in the text are left out.
std::string log_text_page(const log_row& row, std::string_view shown, std::string_view traceback) {
  std::string body = "<h1>Log #" + number(row.id) + "</h1><table class=\"facts\">";
  // Adds `value` as it stands, so what is passed must be escaped already or be markup.
  auto fact = [&](const char* name, const std::string& value) {
    body += std::string("<tr><th>") + name + "</th><td>" + value + "</td></tr>";
  };
  fact("Product", optional_text(row.product));
  fact("Version", optional_text(row.version));
  fact("System", "version " + optional_number(row.major_version) + "." +
                     optional_number(row.minor_version) + ", product type " +
                     optional_number(row.product_type) + ", suite mask " +
                     optional_number(row.suite_mask) + ", " + optional_number(row.bitness) +
                     "-bit");
  fact("Run", "started " + utc_iso(row.started) +
                 (row.name.empty() ? std::string(" (sent without its name)")
                                   : " · <code>" + html_escape(row.name) + "</code>"));
  fact("Received", utc_iso(row.received) + " from " + html_escape(row.client));
  fact("Uploads", number(row.uploads) + (row.uploads > 1 ? ", last " + utc_iso(row.last_received)
                                                         : std::string()));
  // `size` counts the whole log and `kept` what was stored of it; the note on head and tail
  // appears when less was kept.
  fact("Size", number(row.size) + " bytes" +
                   (row.kept < row.size ? ", of which " + number(row.kept) +
                                              " kept (its head and tail)"
                                        : std::string()) +
                   " · <a href=\"/logs/" + number(row.id) + "/raw\">as kept</a>");
  // The machine's context, as far as the launcher knew it.
  const std::pair<const char*, std::string> context[] = {
      {"Distribution", row.distribution ? html_escape(*row.distribution) : ""},
      {"C library", row.libc ? html_escape(*row.libc) : ""},
      {"Processor", row.processor ? html_escape(*row.processor) : ""},
      {"Processors", row.processors ? number(*row.processors) : ""},
      {"Memory", row.memory_mib ? number(*row.memory_mib) + " MiB" : ""},
      {"Locale", row.locale ? html_escape(*row.locale) : ""},
  };
  // An empty string marks a value to leave out, so a value that is present but empty gets no row
  // either.
  for (const auto& [name, value] : context) {
    if (!value.empty()) fact(name, value);
  }
  if (row.crashed) {
    log_filter filter;
    filter.signature_id = row.signature_id;
    fact("Crash", std::string(crash_kind_name(row.kind)) + " · <a href=\"" +
                      logs_link(filter, 0) + "\"><code>" + html_escape(row.signature) +
                      "</code></a>");
  } else if (row.terminated) {
    fact("Ended",
         "terminated, not crashed · <code>" + html_escape(row.exception_line) + "</code>");
  }
  body += "</table>";

  // The same text goes under another heading and id: a native crash has a fatal signal's report,
  // other kinds a traceback.
  if (!traceback.empty() && row.kind == crash_kind::native) {
    body += "<h2>Fatal signal</h2><pre class=\"traceback\" id=\"fatal-signal\">" +
            html_escape(traceback) + "</pre>";
  } else if (!traceback.empty()) {
    body += "<h2>Traceback</h2><pre class=\"traceback\" id=\"traceback\">" +
            html_escape(traceback) + "</pre>";
  }
  if (!row.errors.empty()) {
    body += "<h2>Non-fatal errors</h2><table id=\"errors\"><tr><th>Signature</th>"
            "<th>Latest exception</th><th class=\"n\">Reports</th></tr>";
    for (const error_report& error : row.errors) {
      log_filter filter;
      filter.error_id = error.signature_id;
      body += "<tr class=\"error\"><td><a href=\"" + logs_link(filter, 0) + "\"><code>" +
              html_escape(error.signature) + "</code></a></td><td><code>" +
              html_escape(error.exception_line) + "</code></td><td class=\"n\">" +
              number(error.count) + "</td></tr>";
    }
    body += "</table>";
  }
  // The traceback's positions count bytes of the kept text and may lie past the end of `shown`.
  // With 1000 bytes shown, 900 to 1200 becomes 900 to 1000, and 1100 to 1200 becomes empty, which
  // gives no mark.
  auto within = [&](int64_t at) { return std::min(static_cast<size_t>(at), shown.size()); };
  // Without a traceback both ends sit at the end of `shown`, so the first piece below holds the
  // whole text and the last is empty.
  size_t begin = traceback.empty() ? shown.size() : within(row.traceback_begin);
  size_t end = traceback.empty() ? shown.size() : within(row.traceback_end);
  body += "<h2>Text</h2>";
  if (static_cast<int64_t>(shown.size()) < row.kept) {
    body += "<p class=\"muted\">The first " + number(static_cast<int64_t>(shown.size())) +
            " bytes; <a href=\"/logs/" + number(row.id) + "/raw\">the whole log</a>.</p>";
  }
  // Cut first and escaped afterwards, because the positions count raw bytes and escaping changes
  // lengths.
  body += "<pre id=\"text\">" + html_escape(shown.substr(0, begin));
  if (begin < end) {
    body += "<mark class=\"traceback\">" + html_escape(shown.substr(begin, end - begin)) + "</mark>";
  }
  body += html_escape(shown.substr(end)) + "</pre>";
  return page("Log #" + number(row.id), body);
}

// The status is shown as the heading; setting it on the HTTP response is left to the caller.
std::string error_page(int status, std::string_view message) {
  return page("Error", "<h1>" + number(status) + "</h1><p>" + html_escape(message) + "</p>");
}

// The tokenizer alone: the markup the program composes at a typical plan's and at the largest size,
// texts heavy in references or attributes, and hostile shapes that would be quadratic if any step
// rescanned (thousands of attributes on one tag, one long comment, a tag that never ends).
//
// Then the whole parse (tokenizer and tree construction) and the conversion to plain text: the plans,
// the nestings and misnestings that cost the square of their length wherever a step walks the stack
// of open elements or the list of active formatting elements per token, and elements re-opened by
// every paragraph whose copies share long attribute lists. Each hostile shape comes at two sizes; a
// time four times as long for the larger shows it linear.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bench/worst/hostile_inputs.h"
#include "message-content/html_to_text.h"
#include "modules/html/html.h"
#include "modules/html/tokenizer.h"

namespace {

// The composed message text: a heading per day, seven labelled values per entry.
std::string Plan(std::size_t bytes, bool links) {
  static const char* const kLabels[7] = {"<br>Stunde: <b>", "<br>Klasse: <b>", "<br>Vertreter: <b>", "<br>Lehrer: <b>",
                                         "<br>Fach: <b>",   "<br>Raum: <b>",   "<br>Hinweis: <b>"};
  const std::string values[7] = {
      "3",
      "7b",
      "Herr Lange",
      "Frau Berg",
      "Mathematik",
      "A12",
      links ? "Raumwechsel, siehe <a href=\"https://schule.example/r\">Plan</a>" : "Raumwechsel & Aufgaben: S. 42"};
  std::string text = "<b>Vertretung - Heute</b>";
  bool nextDay = false;
  while (text.size() < bytes) {
    if (!nextDay && text.size() >= bytes / 2) {
      text +=
          "<br><b>Vertretung - N\xC3\xA4"
          "chster Tag</b>";
      nextDay = true;
    }
    for (int i = 0; i < 7; ++i) text += std::string(kLabels[i]) + values[i] + "</b>";
    text += "<br>";
  }
  return text;
}

using worst::Repeat;

std::string ManyAttributes(std::size_t bytes) {
  std::string text = "<x";
  for (std::size_t i = 0; text.size() < bytes; ++i) text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  return text + ">";
}

constexpr std::size_t kMiB = 1024 * 1024;

struct Input {
  std::string name;
  std::string text;
};

// The hostile shapes at two sizes: a time four times as long for the larger shows them linear.
void AddHostile(std::vector<Input>& inputs, std::size_t bytes, const char* size) {
  const std::string suffix = std::string("_") + size;
  auto add = [&](const char* name, std::string text) { inputs.push_back({name + suffix, std::move(text)}); };
  add("distinct_attributes", ManyAttributes(bytes));
  add("repeated_attribute", Repeat("<x", " a=1", ">", bytes));
  add("long_comment", Repeat("<!--", "- -- --! <!-- x", "-->", bytes));
  add("unterminated_tag", Repeat("<a", " b='c' d=e", "", bytes));
  add("long_attribute_value", Repeat("<a b=\"", "x&amp;y", "\">", bytes));
  add("lone_ampersands", Repeat("", "&& &#; &#x; &notanentity; &CounterClockwiseContourIntegra ", "", bytes));
  add("rcdata_false_end_tags", Repeat("", "</titl </titlex </ti", "", bytes));
  add("script_escapes", Repeat("", "<!--<script>-->--><!--<script></script>", "", bytes));
}

const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs = [] {
    std::vector<Input> in = {
        {"plan_128KiB", Plan(128 * 1024, true)},
        {"plan_720KB_links", Plan(720 * 1000, true)},
        {"plan_720KB_flat", Plan(720 * 1000, false)},
        {"long_text", Repeat("", "Raumwechsel wegen Bauarbeiten im Altbau, bitte Aushang beachten. ", "", kMiB)},
        {"references", Repeat("", "Gr&ouml;&szlig;e &amp; &#228;hnliches &#x2014; &lt;b&gt; ", "", kMiB)},
        {"attributes",
         Repeat("", "<a href=\"https://schule.example/r?a=1&amp;b=2\" title='Plan' class=x>Plan</a> ", "", kMiB)},
    };
    AddHostile(in, kMiB / 4, "256KiB");
    AddHostile(in, kMiB, "1MiB");
    return in;
  }();
  return inputs;
}

// Runs of text only ever go to a switched state here; the rest is the data state.
void BM_Tokenize(benchmark::State& state) {
  const Input& in = Inputs()[static_cast<std::size_t>(state.range(0))];
  const bool rcdata = in.name.starts_with("rcdata_false_end_tags");
  const bool script = in.name.starts_with("script_escapes");
  state.SetLabel(in.name);
  std::size_t tokens = 0;
  for (auto _ : state) {
    html::Tokenizer t(in.text);
    if (rcdata) {
      t.SwitchTo(html::TokenizerState::Rcdata);
      t.SetLastStartTag("title");
    }
    if (script) {
      t.SwitchTo(html::TokenizerState::ScriptData);
      t.SetLastStartTag("script");
    }
    tokens = 0;
    while (t.Next().kind != html::TokenKind::EndOfFile) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["bytes"] = static_cast<double>(in.text.size());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.text.size()));
}

BENCHMARK(BM_Tokenize)->DenseRange(0, 21)->Unit(benchmark::kMicrosecond);

// The densest plans: every entry empty, both days full (about 9 MB of markup).
std::string DensestPlan() {
  std::string text = "<b>Vertretung - Heute</b>";
  auto day = [&text] {
    for (int e = 0; e < 32766; ++e) {
      for (const char* label : {"<br>Stunde: <b>", "<br>Klasse: <b>", "<br>Vertreter: <b>", "<br>Lehrer: <b>",
                                "<br>Fach: <b>", "<br>Raum: <b>", "<br>Hinweis: <b>"}) {
        text += label;
        text += "</b>";
      }
      text += "<br>";
    }
  };
  day();
  text +=
      "<br><b>Vertretung - N\xC3\xA4"
      "chster Tag</b>";
  day();
  return text;
}

std::string Numbered(const std::string& before, const std::string& after, std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) text += before + std::to_string(i) + after;
  return text;
}

// Tree shapes that are quadratic for a tree builder that walks the stack or the list per token.
void AddTreeHostile(std::vector<Input>& inputs, std::size_t bytes, const char* size) {
  const std::string suffix = std::string("_") + size;
  auto add = [&](const char* name, std::string text) { inputs.push_back({name + suffix, std::move(text)}); };
  const std::size_t half = bytes / 2;
  add("nested_lists", Repeat("", "<ul><li>", "x", bytes));
  add("unclosed_div", Repeat("", "<div>", "x", bytes));
  add("unclosed_formatting", Numbered("<i c=", ">x", bytes));
  add("nested_ordered_lists_with_lines", Repeat("", "<ol><li>a<br>", "x", bytes));
  add("blockquote_with_lines", Repeat("", "<blockquote>", "", half) + Repeat("", "x<br>", "", half));
  add("nested_tables", Repeat("", "<table><tr><td>", "x", bytes));
  add("misnested_a_div", Repeat("", "<a><div>", "x", bytes));
  add("distinct_formatting_reopened",
      "<p>" + Numbered("<font color=", ">", half) + "</p>" + Repeat("", "<p>x</p>", "", half));
  add("b_divs_end_tags", "<b>" + Repeat("", "<div>", "", half) + Repeat("", "</b>", "", half));
  add("b_span_div_end_tags", "<b>" + Repeat("", "<span><div>", "", half * 2 / 3) + Repeat("", "</b>", "", half / 3));
  add("unknown_elements_end_tags", Repeat("", "<x>", "", half) + Repeat("", "</y>", "", half));
  add("spans_then_li", Repeat("", "<span>", "", half) + Repeat("", "<li>", "", half));
  add("foreign_unknown_end_tags", "<svg>" + Repeat("", "<g>", "", half) + Repeat("", "</x>", "", half));
  add("table_text_fostered", Repeat("<table>", "x<td class=c>y</td>", "", bytes));
  add("formatting_in_table_scope", Repeat("", "<a><svg><mi><a>", "", bytes));
  add("divs_then_tables", Repeat("", "<div>", "", half) + Repeat("", "<table></table>", "", half));
  add("late_body_attributes", Numbered("<body a", "=1><x y=1>", bytes));
  // Elements taken out of the middle of the stack under long runs of elements above them, which
  // derive what they know of the stack from below: formatting elements that the adoption agency
  // moves under divs full of spans, and form elements closed under spans.
  add("formatting_under_spans_end_tags", "<b><u><s><i><em>" +
                                             Repeat("", "<div>" + Repeat("", "<span>", "", 6 * 20), "", half) +
                                             Repeat("", "</s></u></b></em></i>", "", half / 2));
  add("forms_under_spans", Repeat("", "<form><div><span>", "", half) + Repeat("", "</form><form>", "", half / 4));
}

const std::vector<Input>& TreeInputs() {
  static const std::vector<Input> inputs = [] {
    std::vector<Input> in = {
        {"plan_128KiB", Plan(128 * 1024, true)},
        {"plan_720KB_links", Plan(720 * 1000, true)},
        {"plan_720KB_flat", Plan(720 * 1000, false)},
        {"densest_plan_9MB", DensestPlan()},
    };
    AddTreeHostile(in, 96 * 1024, "96KiB");
    AddTreeHostile(in, 384 * 1024, "384KiB");
    return in;
  }();
  return inputs;
}

// Parsed as the converter parses: the text outlives its tree, whose texts are views into it.
void BM_Parse(benchmark::State& state) {
  const Input& in = TreeInputs()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(in.name);
  for (auto _ : state) {
    html::Document doc = html::Document::Parse(in.text, {.textOutlivesDocument = true});
    benchmark::DoNotOptimize(doc.Root());
  }
  state.counters["bytes"] = static_cast<double>(in.text.size());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.text.size()));
}

BENCHMARK(BM_Parse)->DenseRange(0, 41)->Unit(benchmark::kMicrosecond);

// Parsing and converting the plans, as a run does for the formatted body's plain text.
void BM_HtmlToText(benchmark::State& state) {
  const Input& in = TreeInputs()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(in.name);
  for (auto _ : state) {
    std::string plain = messagecontent::HtmlToText(in.text);
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.text.size()));
}

BENCHMARK(BM_HtmlToText)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The re-opened elements of the worst cases (bench/worst/hostile_inputs.h), both days' notes as one
// text, at two sizes: their copies share the original's attributes, which the conversion reads once.
const std::vector<Input>& ReopenedInputs() {
  static const std::vector<Input> inputs = [] {
    std::vector<Input> in;
    for (const auto& [bytes, size] :
         {std::pair<std::size_t, const char*>{96 * 1024, "96KiB"}, {384 * 1024, "384KiB"}}) {
      for (const worst::Markup& m : worst::ReopenedMarkups(bytes / 2)) {
        in.push_back({std::string(m.name) + " " + size, m.text + m.nextDay});
      }
    }
    return in;
  }();
  return inputs;
}

void BM_ParseReopened(benchmark::State& state) {
  const Input& in = ReopenedInputs()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(in.name);
  for (auto _ : state) {
    html::Document doc = html::Document::Parse(in.text, {.textOutlivesDocument = true});
    benchmark::DoNotOptimize(doc.Root());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.text.size()));
}

void BM_HtmlToTextReopened(benchmark::State& state) {
  const Input& in = ReopenedInputs()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(in.name);
  std::size_t plain = 0;
  for (auto _ : state) {
    std::string text = messagecontent::HtmlToText(in.text);
    plain = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["plain_bytes"] = static_cast<double>(plain);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.text.size()));
}

BENCHMARK(BM_ParseReopened)->DenseRange(0, 19)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HtmlToTextReopened)->DenseRange(0, 19)->Unit(benchmark::kMicrosecond);

}  // namespace

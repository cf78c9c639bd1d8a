// The tokenizer alone: the markup the program composes at a typical plan's and at the largest size,
// texts heavy in references or attributes, and hostile shapes that would be quadratic if any step
// rescanned (thousands of attributes on one tag, one long comment, a tag that never ends).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "modules/html/tokenizer.h"

namespace {

// The composed message text: a heading per day, seven labelled values per entry.
std::string Plan(std::size_t bytes, bool links) {
  static const char* const kLabels[7] = {"<br>Stunde: <b>", "<br>Klasse: <b>", "<br>Vertreter: <b>",
                                         "<br>Lehrer: <b>", "<br>Fach: <b>",   "<br>Raum: <b>",
                                         "<br>Hinweis: <b>"};
  const std::string values[7] = {"3", "7b", "Herr Lange", "Frau Berg", "Mathematik", "A12",
                                 links ? "Raumwechsel, siehe <a href=\"https://schule.example/r\">Plan</a>"
                                       : "Raumwechsel & Aufgaben: S. 42"};
  std::string text = "<b>Vertretung - Heute</b>";
  bool nextDay = false;
  while (text.size() < bytes) {
    if (!nextDay && text.size() >= bytes / 2) {
      text += "<br><b>Vertretung - N\xC3\xA4" "chster Tag</b>";
      nextDay = true;
    }
    for (int i = 0; i < 7; ++i) text += std::string(kLabels[i]) + values[i] + "</b>";
    text += "<br>";
  }
  return text;
}

std::string Repeat(const std::string& head, const std::string& unit, const std::string& tail, std::size_t bytes) {
  std::string text = head;
  while (text.size() + unit.size() + tail.size() <= bytes) text += unit;
  return text + tail;
}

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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
}

BENCHMARK(BM_Tokenize)->DenseRange(0, 21)->Unit(benchmark::kMicrosecond);

}  // namespace

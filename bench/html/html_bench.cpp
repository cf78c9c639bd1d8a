// The tokenizer alone: the markup the program composes at a typical plan's and at the largest size,
// texts heavy in references or attributes, and hostile shapes that would be quadratic if any step
// rescanned (thousands of attributes on one tag, one long comment, a tag that never ends).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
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
  const char* name;
  std::string text;
};

const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs = {
      {"plan_128KiB", Plan(128 * 1024, true)},
      {"plan_720KB_links", Plan(720 * 1000, true)},
      {"plan_720KB_flat", Plan(720 * 1000, false)},
      {"long_text", Repeat("", "Raumwechsel wegen Bauarbeiten im Altbau, bitte Aushang beachten. ", "", kMiB)},
      {"references", Repeat("", "Gr&ouml;&szlig;e &amp; &#228;hnliches &#x2014; &lt;b&gt; ", "", kMiB)},
      {"attributes", Repeat("", "<a href=\"https://schule.example/r?a=1&amp;b=2\" title='Plan' class=x>Plan</a> ", "", kMiB)},
      // Hostile: each is one token or a few, however long.
      {"distinct_attributes", ManyAttributes(kMiB)},
      {"repeated_attribute", Repeat("<x", " a=1", ">", kMiB)},
      {"long_comment", Repeat("<!--", "- -- --! <!-- x", "-->", kMiB)},
      {"unterminated_tag", Repeat("<a", " b='c' d=e", "", kMiB)},
      {"long_attribute_value", Repeat("<a b=\"", "x&amp;y", "\">", kMiB)},
      {"lone_ampersands", Repeat("", "&& &#; &#x; &notanentity; &CounterClockwiseContourIntegra ", "", kMiB)},
      {"rcdata_false_end_tags", Repeat("", "</titl </titlex </ti", "", kMiB)},
      {"script_escapes", Repeat("", "<!--<script>-->--><!--<script></script>", "", kMiB)},
  };
  return inputs;
}

// Runs of text only ever go to a switched state here; the rest is the data state.
void BM_Tokenize(benchmark::State& state) {
  const Input& in = Inputs()[static_cast<std::size_t>(state.range(0))];
  const bool rcdata = std::string(in.name) == "rcdata_false_end_tags";
  const bool script = std::string(in.name) == "script_escapes";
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

BENCHMARK(BM_Tokenize)->DenseRange(0, 13)->Unit(benchmark::kMicrosecond);

}  // namespace

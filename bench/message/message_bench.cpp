// Composing and converting message texts: a typical plan, the largest one the arguments allow, and
// deeply nested markup; the parser's and the converter's share shown apart.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "message-content/html_to_text.h"
#include "message-content/message_content.h"
#include "modules/html/html.h"

namespace {

using Entry = std::array<std::string, 7>;

// Writes the heading of a day only if that day has entries, so two empty lists give an empty
// string.
std::string Compose(const std::vector<Entry>& today, const std::vector<Entry>& nextDay) {
  static const char* const kLabels[7] = {"<br>Stunde: <b>", "<br>Klasse: <b>", "<br>Vertreter: <b>", "<br>Lehrer: <b>",
                                         "<br>Fach: <b>",   "<br>Raum: <b>",   "<br>Hinweis: <b>"};
  std::string text;
  auto entries = [&](const std::vector<Entry>& list) {
    for (const Entry& e : list) {
      // Each label ends in an open `<b>` that is closed after the value. An empty value still
      // leaves its label and `<b></b>` in the text.
      for (int i = 0; i < 7; ++i) text += std::string(kLabels[i]) + e[static_cast<size_t>(i)] + "</b>";
      text += "<br>";
    }
  };
  if (!today.empty()) {
    text += "<b>Vertretung - Heute</b>";
    entries(today);
  }
  if (!nextDay.empty()) {
    // The literal is split after `\xA4` because a hex escape takes in every hex digit that
    // follows, and the `c` of `chster` is one.
    text +=
        "<br><b>Vertretung - N\xC3\xA4"
        "chster Tag</b>";
    entries(nextDay);
  }
  return text;
}

std::vector<Entry> Plan(size_t entries) {
  std::vector<Entry> plan;
  // Hours cycle from 1 to 8 and every third entry has a note: with 10 entries, those at 0, 3, 6
  // and 9.
  for (size_t i = 0; i < entries; ++i) {
    plan.push_back({std::to_string(i % 8 + 1), "7b", "Herr Lange", "Frau Berg", "Mathe", "A12",
                    i % 3 == 0 ? "Raumwechsel & Aufgaben: S. 42" : ""});
  }
  return plan;
}

// Entries until a day's field text reaches about 128 KiB; every note with a link, or with italics.
std::vector<Entry> LargestPlan(bool links) {
  std::vector<Entry> plan;
  size_t bytes = 0;
  // Only field values count, not labels or tags, so the composed text is much longer than 128 KiB.
  // With links an entry holds 97 bytes, and the loop stops after 1352 entries at 131144 bytes.
  while (bytes < 128 * 1024) {
    plan.push_back({"3", "7b", "Herr Lange", "Frau Berg", "Mathematik", "A12",
                    links ? "Raumwechsel, siehe <a href=\"https://schule.example/r\">Plan</a>"
                          : "Raumwechsel, bitte <i>Buch</i> mitbringen"});
    for (const std::string& v : plan.back()) bytes += v.size();
  }
  return plan;
}

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// One 128 KiB field of nested, never closed start tags, in a one-entry plan.
std::string Nested(std::string_view tag) {
  // The division rounds down: `<b>` fits 43690 times, which with the final `x` makes 131071 bytes.
  Entry e = {"1", "1a", "X", "Y", "Z", "R", Repeat(tag, 128 * 1024 / tag.size()) + "x"};
  return Compose({e}, {});
}

// The texts are built on the first call and live until the program ends. Callers fetch theirs
// before the timed loop, so building is not measured.
const std::string& Text(int which) {
  static const std::string texts[] = {
      Compose(Plan(10), Plan(10)),
      Compose(LargestPlan(true), LargestPlan(true)),
      Nested("<b>"),
      Nested("<div>"),
      Nested("<span>"),
      Nested("<blockquote>"),
      Compose(LargestPlan(false), LargestPlan(false)),
  };
  return texts[which];
}

// Must keep the order of `texts` in `Text`, since one index picks both the input and its label.
const char* const kNames[] = {"typical20",   "largest_links",     "nested_b",    "nested_div",
                              "nested_span", "nested_blockquote", "largest_flat"};

void BM_BuildMessageContent(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  for (auto _ : state) benchmark::DoNotOptimize(messagecontent::BuildMessageContent(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  // The tree may refer to `text` without a copy, as `Text` returns a reference to a static string.
  for (auto _ : state) benchmark::DoNotOptimize(html::Document::Parse(text, {.textOutlivesDocument = true}));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_Convert(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  // Parsed once outside the loop, so that only the conversion is timed. `doc` must stay alive
  // while its root is in use.
  const html::Document doc = html::Document::Parse(text, {.textOutlivesDocument = true});
  for (auto _ : state) benchmark::DoNotOptimize(messagecontent::DocumentToText(doc.Root()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_Compose(benchmark::State& state) {
  // Indices 0 and 1 stand for the same plans as the first two entries of `kNames`.
  const bool largest = state.range(0) == 1;
  const std::vector<Entry> plan = largest ? LargestPlan(true) : Plan(10);
  state.SetLabel(kNames[state.range(0)]);
  for (auto _ : state) benchmark::DoNotOptimize(Compose(plan, plan));
}

BENCHMARK(BM_Compose)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
// `DenseRange` includes both ends, so a new text needs a name in `kNames` and a higher upper bound
// here and in the two lines below.
BENCHMARK(BM_BuildMessageContent)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

}  // namespace

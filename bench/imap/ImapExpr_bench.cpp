// The control update's share of one image report: the EnableCondition trees
// of a large scheme evaluated over the active tag set. Input: 500 controls,
// each with a condition of 2 to 6 tag names joined by "&&", "||" and "!",
// some grouped in parentheses, over a tag set of 16 of 64 names.
//
// - EvalConditions vs PlainLookups: evaluating every tree (what the engine
//   does for each control on every report) against looking the same names
//   up in the same hash map, one find each, with no tree (ratio = cost of
//   the tree walk over the bare lookups it needs).
// - BuildTrees: parsing the 500 conditions, as a scheme activation does.
#include "imap/languages/ImapExpr.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kControls = 500;
constexpr int kNames = 64;
constexpr int kActive = 16;

struct Scheme {
    std::vector<std::string> conditions;
    std::vector<std::vector<std::string>> names; // the names of each condition
    ImapTagSet tags;
};

std::string tagName(int i) { return "Image_" + std::to_string(i); }

const Scheme& scheme()
{
    static const Scheme s = [] {
        imapInitExprRanks();
        Scheme out;
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> name(0, kNames - 1);
        std::uniform_int_distribution<int> count(2, 6);
        std::uniform_int_distribution<int> coin(0, 3);
        for (int c = 0; c < kControls; ++c) {
            std::string text;
            std::vector<std::string> names;
            const int n = count(rng);
            bool open = false;
            for (int i = 0; i < n; ++i) {
                if (i)
                    text += coin(rng) ? "&&" : "||";
                if (!open && i + 1 < n && coin(rng) == 0) {
                    text += "(";
                    open = true;
                }
                if (coin(rng) == 0)
                    text += "!";
                names.push_back(tagName(name(rng)));
                text += names.back();
            }
            if (open)
                text += ")";
            out.conditions.push_back(text);
            out.names.push_back(names);
        }
        for (int i = 0; i < kActive; ++i)
            out.tags.emplace(tagName(i * (kNames / kActive)), ImapPos { 1.0 * i, 2.0 * i });
        return out;
    }();
    return s;
}

struct Trees {
    std::vector<ImapExprTree*> roots;
    Trees()
    {
        for (const std::string& text : scheme().conditions)
            roots.push_back(imapCreateExprTree(text));
    }
    ~Trees()
    {
        for (ImapExprTree* root : roots)
            imapFreeExprTree(root);
    }
};

void EvalConditions(benchmark::State& state)
{
    const Trees trees;
    const ImapTagSet& tags = scheme().tags;
    for (auto _ : state) {
        int enabled = 0;
        for (const ImapExprTree* root : trees.roots)
            enabled += imapEvalExprTree(root, tags);
        benchmark::DoNotOptimize(enabled);
    }
    state.SetItemsProcessed(state.iterations() * kControls);
}
BENCHMARK(EvalConditions);

void PlainLookups(benchmark::State& state)
{
    const Scheme& s = scheme();
    for (auto _ : state) {
        int found = 0;
        for (const std::vector<std::string>& names : s.names)
            for (const std::string& name : names)
                found += s.tags.find(name) != s.tags.end();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kControls);
}
BENCHMARK(PlainLookups);

void BuildTrees(benchmark::State& state)
{
    const Scheme& s = scheme();
    for (auto _ : state) {
        for (const std::string& text : s.conditions) {
            ImapExprTree* root = imapCreateExprTree(text);
            benchmark::DoNotOptimize(root);
            imapFreeExprTree(root);
        }
    }
    state.SetItemsProcessed(state.iterations() * kControls);
}
BENCHMARK(BuildTrees);

} // namespace

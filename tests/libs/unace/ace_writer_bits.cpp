// ace_writer_bits.cpp: the test writer's bit packing and Huffman tables, as an ACE encoder sends them.
#include "ace_writer_bits.h"

#include <algorithm>
#include <queue>

namespace acetest::detail {

std::vector<uint8_t> CodeWidths(std::vector<uint64_t> counts, unsigned max_width) {
    const size_t n = counts.size();
    std::vector<uint8_t> widths(n, 0);
    for (;;) {
        std::vector<size_t> used;
        for (size_t i = 0; i < n; ++i)
            if (counts[i]) used.push_back(i);
        if (used.size() <= 1) {
            // A lone symbol is sent with width 1 (its code is one 0 bit).
            std::fill(widths.begin(), widths.end(), 0);
            widths[used.empty() ? 0 : used[0]] = 1;
            return widths;
        }
        struct Node {
            uint64_t weight;
            int left, right;
        };
        std::vector<Node> nodes;
        using Item = std::pair<uint64_t, int>;
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
        for (size_t s : used) {
            nodes.push_back({counts[s], -1, static_cast<int>(s)});
            queue.push({counts[s], static_cast<int>(nodes.size() - 1)});
        }
        while (queue.size() > 1) {
            auto a = queue.top();
            queue.pop();
            auto b = queue.top();
            queue.pop();
            nodes.push_back({a.first + b.first, a.second, b.second});
            queue.push({a.first + b.first, static_cast<int>(nodes.size() - 1)});
        }
        std::fill(widths.begin(), widths.end(), 0);
        unsigned longest = 0;
        std::vector<std::pair<int, unsigned>> stack{{queue.top().second, 0}};
        while (!stack.empty()) {
            auto [index, depth] = stack.back();
            stack.pop_back();
            const Node &node = nodes[static_cast<size_t>(index)];
            if (node.left < 0) {
                widths[static_cast<size_t>(node.right)] = static_cast<uint8_t>(depth);
                longest = std::max(longest, depth);
            } else {
                stack.push_back({node.left, depth + 1});
                stack.push_back({node.right, depth + 1});
            }
        }
        if (longest <= max_width) return widths;
        for (uint64_t &c : counts)
            if (c) c = (c + 1) / 2;
    }
}

namespace {

// ACE's exchange sort: descending widths, ties in the order it leaves them.
void Sort(std::vector<uint8_t> &key, std::vector<int> &sym, int lo, int hi) {
    const uint8_t p = key[static_cast<size_t>(hi)];
    int i = lo, j = hi;
    auto sw = [&](int a, int b) {
        std::swap(key[static_cast<size_t>(a)], key[static_cast<size_t>(b)]);
        std::swap(sym[static_cast<size_t>(a)], sym[static_cast<size_t>(b)]);
    };
    do {
        while (key[static_cast<size_t>(i)] > p) ++i;
        while (key[static_cast<size_t>(j)] < p) --j;
        if (i <= j) sw(i++, j--);
    } while (i < j);
    if (lo < j) {
        if (lo < j - 1)
            Sort(key, sym, lo, j);
        else if (key[static_cast<size_t>(lo)] < key[static_cast<size_t>(j)])
            sw(lo, j);
    }
    if (i < hi) {
        if (i < hi - 1)
            Sort(key, sym, i, hi);
        else if (key[static_cast<size_t>(i)] < key[static_cast<size_t>(hi)])
            sw(i, hi);
    }
}
}  // namespace

std::vector<Code> Codes(const std::vector<uint8_t> &widths, unsigned max_width) {
    std::vector<uint8_t> key = widths;
    std::vector<int> sym(widths.size());
    for (size_t i = 0; i < sym.size(); ++i) sym[i] = static_cast<int>(i);
    if (widths.size() > 1) Sort(key, sym, 0, static_cast<int>(widths.size()) - 1);
    size_t used = 0;
    while (used < key.size() && key[used]) ++used;
    std::vector<Code> codes(widths.size());
    if (used < 2) {
        codes[static_cast<size_t>(sym[0])] = {0, 1};
        return codes;
    }
    uint32_t next = 0;
    for (size_t i = used; i-- > 0;) {
        const unsigned k = key[i];
        codes[static_cast<size_t>(sym[i])] = {next >> (max_width - k), static_cast<uint8_t>(k)};
        next += 1u << (max_width - k);
    }
    return codes;
}

std::vector<Code> PutTable(BitWriter &out, const std::vector<uint8_t> &widths, unsigned max_width) {
    unsigned last = 0, smallest = 99, largest = 0;
    for (unsigned i = 0; i < widths.size(); ++i) {
        if (!widths[i]) continue;
        last = i;
        smallest = std::min<unsigned>(smallest, widths[i]);
        largest = std::max<unsigned>(largest, widths[i]);
    }
    const unsigned lower = smallest - 1, upper = largest - lower + 1;
    std::vector<unsigned> diff(last + 1);
    unsigned previous = 0;
    for (unsigned i = 0; i <= last; ++i) {
        const unsigned v = widths[i] ? widths[i] - lower : 0;
        diff[i] = i == 0 ? v : (v + upper - previous) % upper;
        previous = v;
    }
    // Width-code symbols: a value, or UPPER for a run of 4..19 zero differences.
    std::vector<std::pair<unsigned, unsigned>> symbols;  // symbol, run extra
    for (unsigned i = 0; i <= last;) {
        if (diff[i] == 0) {
            unsigned run = 0;
            while (i + run <= last && diff[i + run] == 0 && run < 19) ++run;
            if (run >= 4) {
                symbols.push_back({upper, run - 4});
                i += run;
                continue;
            }
        }
        symbols.push_back({diff[i], 0});
        ++i;
    }
    std::vector<uint64_t> counts(upper + 1, 0);
    for (auto &s : symbols) ++counts[s.first];
    const std::vector<uint8_t> width_widths = CodeWidths(counts, 7);
    const std::vector<Code> width_codes = Codes(width_widths, 7);
    out.Put(last, 9);
    out.Put(lower, 4);
    out.Put(upper, 4);
    for (unsigned i = 0; i <= upper; ++i) out.Put(width_widths[i], 3);
    for (auto &s : symbols) {
        out.Put(width_codes[s.first].bits, width_codes[s.first].width);
        if (s.first == upper) out.Put(s.second, 4);
    }
    // The receiver sorts only the widths sent (0..N), and the order of ties depends on that.
    std::vector<Code> codes = Codes(std::vector<uint8_t>(widths.begin(), widths.begin() + last + 1), max_width);
    codes.resize(widths.size());
    return codes;
}

}  // namespace acetest::detail

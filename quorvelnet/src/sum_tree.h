// A sum tree over weights w_0 ... w_(n-1): set a weight and draw an index
// with probability w_i / sum w in O(log n).
//
// Every inner node is recomputed from its two children when a leaf changes,
// never adjusted by a difference, so the sums do not drift however many
// updates there are: each node holds the rounded sum of its subtree's
// current leaves, added in a fixed shape.
#ifndef QUORVELNET_SUM_TREE_H
#define QUORVELNET_SUM_TREE_H

#include <cstddef>
#include <vector>

namespace quorvelnet {

class sum_tree {
public:
    explicit sum_tree(std::size_t n = 1) { reset(n); }

    std::size_t size() const { return leaves_; }
    double total() const { return node_[1]; }
    double weight(std::size_t i) const { return node_[leaves_ + i]; }

    // Room for at least n leaves, keeping the current weights.
    void reserve(std::size_t n)
    {
        if (n <= leaves_) return;
        std::size_t cap = leaves_;
        while (cap < n) cap *= 2;
        std::vector<double> old(node_.begin() + static_cast<std::ptrdiff_t>(leaves_), node_.end());
        reset(cap);
        for (std::size_t i = 0; i < old.size(); ++i) node_[cap + i] = old[i];
        for (std::size_t i = cap - 1; i >= 1; --i) node_[i] = node_[2 * i] + node_[2 * i + 1];
    }

    void set(std::size_t i, double w)
    {
        std::size_t k = leaves_ + i;
        node_[k] = w;
        for (k /= 2; k >= 1; k /= 2) node_[k] = node_[2 * k] + node_[2 * k + 1];
    }

    // The leaf whose cumulative range holds u, for 0 <= u < total().  Where
    // rounding puts u on the edge of a zero-weight leaf, that leaf can be
    // returned; callers check the weight.
    std::size_t find(double u) const
    {
        std::size_t k = 1;
        while (k < leaves_) {
            const double left = node_[2 * k];
            if (u < left) {
                k = 2 * k;
            } else {
                u -= left;
                k = 2 * k + 1;
            }
        }
        return k - leaves_;
    }

private:
    void reset(std::size_t n)
    {
        leaves_ = 1;
        while (leaves_ < n) leaves_ *= 2;
        node_.assign(2 * leaves_, 0.0);
    }

    std::size_t leaves_ = 1;
    std::vector<double> node_;  // node_[1] the root, leaves from node_[leaves_]
};

}  // namespace quorvelnet

#endif

// Packed dynamic-programming tables of the pairing-probability engine.
//
// Each table is one flat vector addressed by closed-form index arithmetic over a
// dense ordering of its index tuples, so no cell exists outside the domain.
// All sizes and indices are int; the engine limits sequences to 216 letters,
// the longest for which the four-index cell count fits in an int.
#ifndef ZELVRA_ENGINE_DPTABLE_H
#define ZELVRA_ENGINE_DPTABLE_H

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

// One cell per segment i..j (0 <= i <= j <= N-1), row by row, followed by the
// N+1 empty segments (i, i-1) for i = 0..N.
template <class T>
class DPTable2 {
public:
    std::vector<T> data;
    int N_ = 0;

    void resize(int N) {
        N_ = N;
        data.resize(static_cast<std::size_t>(cells(N)));
    }

    void fill(const T& value) { std::fill(data.begin(), data.end(), value); }

    int index(int i, int j) const {
        assert(j<=N_);
        if (j == i - 1) return i + N_ * (N_ + 1) / 2;
        return N_ * i + j - i * (i + 1) / 2;
    }

    T& operator()(int i, int j) { return data[index(i, j)]; }
    const T& operator()(int i, int j) const { return data[index(i, j)]; }

    // (N + 1)(N + 2) / 2
    static int cells(int N) { return (N + 1) * N / 2 + N + 1; }
};

// One cell per strictly increasing quadruple h < r < m < s of positions, in
// lexicographic order; every one-pair gap region (h = r and m = s) shares the
// last cell.
template <class T>
class DPTable4 {
public:
    std::vector<T> data;
    int N_ = 0;

    // Refuse a table whose cells cannot be counted (or indexed) in an int; the
    // binomial form keeps every index exact for any count that fits.
    void resize(int N) {
        if (N >= 4 && choose4(N) > std::numeric_limits<int>::max())
            throw std::length_error("DPTable4: too many positions for int indices");
        N_ = N;
        data.resize(static_cast<std::size_t>(cells(N)));
    }

    void fill(const T& value) { std::fill(data.begin(), data.end(), value); }

    int index(int h, int r, int m, int s) const {
        assert(h<=r);
        assert(r<=m);
        assert(m<=s);
        assert(s<=N_);
        const std::int64_t last = choose4(N_) - 1;
        if (h == r && m == s) return static_cast<int>(last);
        // Lexicographic rank in binomial form: the expanded polynomial has terms
        // that overflow an int from N = 154 on, these never exceed the result.
        const std::int64_t n1 = N_ - 1;
        return static_cast<int>(last - choose4(n1 - h) - choose3(n1 - r) -
                                choose2(n1 - m) - (n1 - s));
    }

    T& operator()(int h, int r, int m, int s) { return data[index(h, r, m, s)]; }
    const T& operator()(int h, int r, int m, int s) const { return data[index(h, r, m, s)]; }

    // C(N, 4); 0 for N < 4.
    static int cells(int N) { return N < 4 ? 0 : static_cast<int>(choose4(N)); }

private:
    static std::int64_t choose4(std::int64_t n) { return n * (n - 1) * (n - 2) * (n - 3) / 24; }
    static std::int64_t choose3(std::int64_t n) { return n * (n - 1) * (n - 2) / 6; }
    static std::int64_t choose2(std::int64_t n) { return n * (n - 1) / 2; }
};

// Rolling interior-loop table for the outer pairs (i, i + d) of one distance d:
// cells in lexicographic order of (i, slot s = 0..d-6, inner pair h1 < h2).
// Sized for d and the two distances after it, so the rotation of three tables
// never reallocates more than once per distance.
template <class T>
class DPTableX {
public:
    std::vector<T> data;
    int N_ = 0;
    int d = 0;

    void resize(int d_new, int N) {
        d = d_new;
        N_ = N;
        data.resize(static_cast<std::size_t>(cells(d_new, N)));
    }

    void fill(const T& value) { std::fill(data.begin(), data.end(), value); }

    void swap(DPTableX& other) {
        data.swap(other.data);
        std::swap(N_, other.N_);
        std::swap(d, other.d);
    }

    int index(int i, int h1, int h2, int s) const {
        assert(i+d<N_);
        assert(d-6>=s);
        assert(i<h1);
        const int block = (d - 1) * (d - 2) / 2;  // inner pairs per (i, s)
        const int a = h1 - i;
        return i * (d - 5) * block + s * block + (d - 1) * (a - 1) - a * (a - 1) / 2 +
               (h2 - h1 - 1);
    }

    T& operator()(int i, int h1, int h2, int s) { return data[index(i, h1, h2, s)]; }
    const T& operator()(int i, int h1, int h2, int s) const { return data[index(i, h1, h2, s)]; }

    // Largest of (N - k)(k - 5)(k - 1)(k - 2) / 2 over k = d .. d + 2, at least 0.
    static int cells(int d, int N) {
        std::int64_t best = 0;
        for (std::int64_t k = d; k <= static_cast<std::int64_t>(d) + 2; ++k)
            best = std::max(best, (N - k) * (k - 5) * (k - 1) * (k - 2) / 2);
        return static_cast<int>(best);
    }
};

#endif

// Floor 0 and LSP: configurations, the curve against the LPC filter it describes (evaluated
// from its polynomials), decoding of the coefficients, and LPC to LSP conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "backends.h"
#include "tests/support/codec_fixture.h"

namespace {

using book_oracle::BookHeader;
using namespace sonavel;
using vorbis_test::CodecFixture;
using vorbis_test::Writer;

constexpr double kPi = 3.14159265358979323846;

// The defaults form a configuration that floor0_unpack accepts when book 0 carries values, so a
// test edits just the fields it is about.
struct Floor0Spec {
    int order = 4, rate = 44100, bark = 64, ampbits = 6, ampdb = 40;
    std::vector<int> books = {0};
    void write(oggpack* b) const {
        oggpack_write(b, static_cast<uint32_t>(order), 8);
        oggpack_write(b, static_cast<uint32_t>(rate), 16);
        oggpack_write(b, static_cast<uint32_t>(bark), 16);
        oggpack_write(b, static_cast<uint32_t>(ampbits), 6);
        oggpack_write(b, static_cast<uint32_t>(ampdb), 8);
        // The count is stored minus one, so 4 bits cover 1 to 16 books. The list must not be
        // empty, or size() - 1 wraps.
        oggpack_write(b, static_cast<uint32_t>(books.size() - 1), 4);
        for (int k : books) oggpack_write(b, static_cast<uint32_t>(k), 8);
    }
};

// Writes the spec to bits and reads them back through floor0_unpack. Null means refused; otherwise
// the caller releases the result with floor0_free_info.
floor0_info* unpack(CodecFixture& f, const Floor0Spec& s) {
    Writer w;
    s.write(&w.b);
    auto bytes = w.bytes();
    oggpack r;
    oggpack_readinit(&r, bytes.data(), static_cast<int>(bytes.size()));
    return static_cast<floor0_info*>(floor0_unpack(f.vi(), &r));
}

// Listed values 0, 0.01, 0.02 ... in entry order (dim values per entry).
BookHeader ramp_book(int dim, int length) {
    // Giving all 2^length entries a codeword of that same length fills the code completely.
    // ramp_book(3, 2) has 4 entries and 12 listed values, so entry 1 holds 0.03 0.04 0.05.
    BookHeader h;
    h.dim = dim;
    h.lengths = std::vector<int>(size_t{1} << length, length);
    h.maptype = 2;
    h.q_min = static_cast<uint32_t>(_float32_pack(0.f));  // packs as 0
    h.q_delta = static_cast<uint32_t>(_float32_pack(.01f));
    h.q_quant = 8;
    // Map type 2 lists one value per entry and dimension. The modulo keeps each within the 8 bits
    // declared in q_quant.
    for (size_t i = 0; i < h.lengths.size() * static_cast<size_t>(dim); ++i)
        h.quantlist.push_back(static_cast<uint32_t>(i % 256));
    return h;
}

TEST(Floor0Test, ConfigurationChecks) {
    CodecFixture f;
    f.add_book(ramp_book(2, 3));            // 0
    f.add_book(vorbis_test::flat_book(2));  // 1: no values
    // Starts from a valid header and clears the value list too, since a book of dimension 0 has no
    // values to list.
    BookHeader dim0 = ramp_book(1, 2);
    dim0.dim = 0;
    dim0.maptype = 1;
    dim0.quantlist.clear();
    f.add_book(dim0);  // 2
    floor0_info* ok = unpack(f, Floor0Spec{});
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->book_count, 1);
    EXPECT_EQ(ok->bark_map_size, 64);
    floor0_free_info(ok);
    struct Case {
        const char* what;
        Floor0Spec s;
    };
    // Returns the default spec with one edit, so each refusal below has a single cause.
    auto with = [](auto edit) {
        Floor0Spec s;
        edit(s);
        return s;
    };
    const Case cases[] = {
        {"order 0", with([](Floor0Spec& s) { s.order = 0; })},
        {"rate 0", with([](Floor0Spec& s) { s.rate = 0; })},
        {"bark map 0", with([](Floor0Spec& s) { s.bark = 0; })},
        {"book beyond the books", with([](Floor0Spec& s) {
             // Book 0 is good and 3 is one past the last index, so the check has to reach every
             // listed book and not just the first.
             s.books = {0, 3};
         })},
        {"book without values", with([](Floor0Spec& s) { s.books = {1}; })},
        {"book of dimension 0", with([](Floor0Spec& s) { s.books = {2}; })},
    };
    for (const auto& c : cases) EXPECT_EQ(unpack(f, c.s), nullptr) << c.what;
    vorbis_test::expect_prefixes_refused(Floor0Spec{}, floor0_unpack, f.vi());
}

// Coefficients of a polynomial in z^-1 times (1 + a z^-1 + b z^-2).
std::vector<double> times(const std::vector<double>& p, double a, double b) {
    // Each input coefficient adds to three places, so the result is two longer: {1} becomes {1, a,
    // b}.
    std::vector<double> r(p.size() + 2, 0.0);
    for (size_t i = 0; i < p.size(); ++i) {
        r[i] += p[i];
        r[i + 1] += a * p[i];
        r[i + 2] += b * p[i];
    }
    return r;
}

// The LPC filter A(z) = (P(z) + Q(z)) / 2 whose line spectral pairs are the angles (ascending):
// even-numbered angles are the zeros of Q, odd-numbered ones those of P.
std::vector<double> lpc_of(const std::vector<double>& angles) {
    // Each angle w contributes the factor 1 - 2 cos(w) z^-1 + z^-2, a conjugate pair of zeros on
    // the unit circle.
    const size_t m = angles.size();
    std::vector<double> p = {1}, q = {1};
    for (size_t i = 0; i < m; ++i)
        (i % 2 ? p : q) = times(i % 2 ? p : q, -2 * std::cos(angles[i]), 1);
    if (m % 2) {
        // With an odd m, Q has one quadratic more than P, and this factor evens them out: for m =
        // 3, Q has two quadratics and P has one plus this, degree 4 each.
        p = times(p, 0, -1);  // (1 - z^-2)
        p.resize(m + 2, 0.0);
        q.resize(m + 2, 0.0);
    } else {
        auto first = [](const std::vector<double>& v, double s) {
            std::vector<double> r(v.size() + 1, 0.0);
            for (size_t i = 0; i < v.size(); ++i) {
                r[i] += v[i];
                r[i + 1] += s * v[i];
            }
            return r;
        };
        // With an even m, both hold m / 2 quadratics, and a first-order factor each lifts them to
        // degree m + 1.
        p = first(p, -1);  // (1 - z^-1)
        q = first(q, 1);   // (1 + z^-1)
    }
    std::vector<double> a(m + 1);
    // The coefficients of z^-(m + 1) are -1 in P and +1 in Q. They cancel, so only m + 1 are kept,
    // and a[0] is 1.
    for (size_t i = 0; i <= m; ++i) a[i] = (p[i] + q[i]) / 2;
    return a;
}

double response(const std::vector<double>& a, double omega) {
    // Evaluates the polynomial at z = e^(j omega) and returns its magnitude.
    std::complex<double> s = 0;
    for (size_t i = 0; i < a.size(); ++i)
        s += a[i] * std::polar(1.0, -omega * static_cast<double>(i));
    return std::abs(s);
}

// m ascending angles in 0.1 .. 3.0, at least 0.05 apart.
std::vector<double> random_angles(suite::test::Rng& rng, int m) {
    // Draws again whenever an angle is too close to an earlier one. This ends for the orders used
    // here: 15 earlier angles block at most 1.5 of the 2.9 wide interval.
    std::vector<double> angles;
    while (static_cast<int>(angles.size()) < m) {
        const double t = static_cast<double>(rng.range(100, 3000)) / 1000.0;
        bool far = true;
        for (double u : angles) far &= std::fabs(u - t) > 0.05;
        if (far) angles.push_back(t);
    }
    std::sort(angles.begin(), angles.end());
    return angles;
}

// The angles may lie close together or coincide here, because the response is computed from the
// polynomial and no roots have to be found.
TEST(Floor0Test, CurveFollowsTheFilterResponse) {
    suite::test::Rng rng(110);
    int compared = 0;
    for (int m = 1; m <= 12; ++m) {
        std::vector<double> angles;
        for (int i = 0; i < m; ++i)
            angles.push_back(static_cast<double>(rng.range(1, 3140)) / 1000.0);
        std::sort(angles.begin(), angles.end());
        const auto a = lpc_of(angles);
        const int n = 256, ln = 80;
        std::vector<int32_t> map(static_cast<size_t>(n + 1));
        for (int i = 0; i < n; ++i) map[static_cast<size_t>(i)] = i * ln / n;  // runs of equal bins
        // The closing -1 equals no bin, so a run of equal bins ends at line n - 1.
        map[static_cast<size_t>(n)] = -1;
        std::vector<float> lsp(angles.begin(), angles.end());
        std::vector<float> curve(static_cast<size_t>(n), 1.f);
        const float amp = 2.f, offset = 3.f;
        vorbis_lsp_to_curve(curve.data(), map.data(), n, ln, lsp.data(), m, amp, offset);
        for (int i = 0; i < n; ++i) {
            // Compared as logarithms, where the factor is within float range.
            const double omega = kPi / ln * map[static_cast<size_t>(i)];
            // The bracket is a level in decibels, and ln(10) / 20 turns it into a natural
            // logarithm. A response of 1 gives 2 - 3 = -1 dB, an exponent of about -0.115.
            const double exponent = (amp / response(a, omega) - offset) * .11512925;
            // Near a zero of the filter the quotient grows without bound, while float ends near
            // e^88.
            if (exponent > 80) continue;
            ++compared;
            // The tolerance is absolute up to an exponent of 1 and relative above it: 50 allows
            // 0.005.
            ASSERT_NEAR(std::log(curve[static_cast<size_t>(i)]), exponent,
                        1e-4 * std::max(1.0, std::fabs(exponent)))
                << "order " << m << " line " << i;
        }
    }
    // Guards against the skip above hiding the test: more than 2304 of the 3072 lines must have
    // been compared.
    EXPECT_GT(compared, 12 * 256 * 3 / 4);
}

// Builds a filter from known angles and expects them back in ascending order. The orders include
// odd and even ones because lpc_of treats the two differently.
TEST(Floor0Test, LpcToLspRecoversTheAngles) {
    suite::test::Rng rng(4);
    for (int m : {2, 3, 8, 11, 16}) {
        const auto angles = random_angles(rng, m);
        const auto a = lpc_of(angles);
        // The leading coefficient is 1 and is not passed; lpc starts at a[1].
        std::vector<float> lpc(a.begin() + 1, a.end()), lsp(static_cast<size_t>(m));
        ASSERT_EQ(vorbis_lpc_to_lsp(lpc.data(), lsp.data(), m), 0) << m;
        // The tolerance is far below the 0.05 spacing, so a neighbouring angle cannot pass for the
        // right one.
        for (int i = 0; i < m; ++i)
            EXPECT_NEAR(lsp[static_cast<size_t>(i)], angles[static_cast<size_t>(i)], 2e-3)
                << m << " " << i;
    }
}

TEST(Floor0Test, CoefficientsDecodeWholeVectorsAndAccumulate) {
    CodecFixture f(1, 256, 512);
    // Sixteen equal books let the second round select index 15 and still expect the same values.
    for (int i = 0; i < 16; ++i) f.add_book(ramp_book(3, 2));  // 4 entries of 3 values
    f.build_books();
    for (int count : {1, 16}) {
        Floor0Spec s;
        s.order = 4;  // two vectors of three, the last one whole
        s.books = std::vector<int>(static_cast<size_t>(count), 0);
        s.books.back() = count - 1;
        floor0_info* info = unpack(f, s);
        ASSERT_NE(info, nullptr);
        auto* look = static_cast<floor0_lookup*>(floor0_look(f.vd(), info));
        // Amplitude 63 of 63, book index (1 or 5 bits), entries 1 and 2.
        Writer w;
        oggpack_write(&w.b, 63, 6);
        // The width follows the count and not the highest index: 16 needs 5 bits although 15 would
        // fit in 4.
        oggpack_write(&w.b, static_cast<uint32_t>(count - 1), count == 1 ? 1 : 5);
        book_oracle::write_code(&w.b, 1, 2);
        book_oracle::write_code(&w.b, 2, 2);
        auto packet = w.bytes();
        f.start_packet(packet, 0);
        auto* c = static_cast<float*>(floor0_inverse1(f.vb(), look));
        ASSERT_NE(c, nullptr) << count;
        // Entry 1: 0.03 0.04 0.05; entry 2: 0.06 0.07 0.08 plus the last of the first vector.
        const float want[] = {.03f, .04f, .05f, .06f + .05f};
        // The second vector's next value would be 0.07 + 0.05 = 0.12 at c[4], but that place must
        // hold the amplitude.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(c[i], want[i], 1e-6) << i;
        // Amplitude 63 of 63 takes the full range of ampdb, 40.
        EXPECT_FLOAT_EQ(c[4], 40.f);  // the amplitude follows the coefficients

        std::vector<float> spectrum(128, 1.f);
        EXPECT_EQ(floor0_inverse2(f.vb(), look, c, spectrum.data()), 1);
        EXPECT_EQ(look->map_size[0], 128);
        for (int i = 0; i < 128; ++i) {
            // Bins stay below the 64 of the configuration and never fall as the line number rises.
            ASSERT_GE(look->maps[0][i], 0);
            ASSERT_LT(look->maps[0][i], 64);
            if (i) {
                ASSERT_GE(look->maps[0][i], look->maps[0][i - 1]);
            }
        }
        EXPECT_EQ(look->maps[0][128], -1);
        EXPECT_NE(spectrum, std::vector<float>(128, 1.f));

        // Amplitude 0: the floor is unused and renders silence.
        std::vector<uint8_t> off = {0};
        f.start_packet(off, 0);
        EXPECT_EQ(floor0_inverse1(f.vb(), look), nullptr);
        EXPECT_EQ(floor0_inverse2(f.vb(), look, nullptr, spectrum.data()), 0);
        EXPECT_EQ(spectrum, std::vector<float>(128, 0.f));
        floor0_free_look(look);
        floor0_free_info(info);
    }
}

}  // namespace

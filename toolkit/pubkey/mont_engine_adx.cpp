// The Montgomery kernel on MULX/ADX: each row of a product is one
// unrolled run of MULX with two carry chains, ADCX adding the row below
// and ADOX the high halves, so that the chains never wait on each other.
// The row count and offsets are fixed per width (a multiple of four limbs
// up to 64), and squaring of up to 32 limbs adds each cross product once
// and doubles.

#include "toolkit/core/heap_block.h"
#include "toolkit/pubkey/mont_engine.h"

namespace Mont {
namespace {

#define ADX_TARGET __attribute__((target("bmi2,adx")))

using u128 = unsigned __int128;

constexpr int kMaxUnrolled = 64;
constexpr int kMaxUnrolledSquare = 32;

// One step of a row that adds to t: r8:r9 = a[j] * rdx, r8 += t[j] + CF,
// r8 += previous high half + OF.
#define ROW_STEP(A, T)                  \
  "mulx 8*j(" A "), %%r8, %%r9\n"       \
  "adcx 8*(j+o)(" T "), %%r8\n"         \
  "adox %%r10, %%r8\n"                  \
  "mov %%r8, 8*(j+o)(" T ")\n"          \
  "mov %%r9, %%r10\n"
// The carries of a row closed into r10.
#define ROW_CLOSE              \
  "mov $0, %%r8d\n"            \
  "adcx %%r8, %%r10\n"         \
  "adox %%r8, %%r10\n"

template <int N>
ADX_TARGET inline void finalSubtract(Limb* r, const Limb* t, Limb carry, const Limb* m) {
  Limb d[N];
  Limb borrow = 0;
  for (int i = 0; i < N; ++i) {
    const u128 x = u128(t[i]) - m[i] - borrow;
    d[i] = Limb(x);
    borrow = Limb(x >> 64) & 1;
  }
  const Limb mask = Limb(0) - (carry | (borrow ^ 1));
  for (int i = 0; i < N; ++i) r[i] = (d[i] & mask) | (t[i] & ~mask);
}

// t (2N limbs) times R^-1 mod m into r; t is destroyed.
template <int N>
ADX_TARGET void redc(Limb* r, Limb* t, const Limb* m, Limb inv, int) {
  Limb* tp = t;
  Limb c2;
  asm volatile(
      "mov %[n], %%ecx\n"
      "xor %k[c2], %k[c2]\n"
      "1:\n"
      "mov (%[t]), %%rdx\n"
      "imul %[inv], %%rdx\n"
      "xor %%r10d, %%r10d\n"
      ".set o, 0\n"
      ".set j, 0\n"
      ".rept %c[n]\n" ROW_STEP("%[m]", "%[t]") ".set j, j+1\n"
      ".endr\n" ROW_CLOSE
      // t[N] += row carry + the carry left over from the row before.
      "add %[c2], %%r10\n"
      "mov $0, %k[c2]\n"
      "adc $0, %[c2]\n"
      "add %%r10, 8*%c[n](%[t])\n"
      "adc $0, %[c2]\n"
      "lea 8(%[t]), %[t]\n"
      "dec %%ecx\n"
      "jnz 1b\n"
      : [t] "+r"(tp), [c2] "=&r"(c2)
      : [m] "r"(m), [inv] "r"(inv), [n] "i"(N)
      : "rcx", "rdx", "r8", "r9", "r10", "cc", "memory");
  finalSubtract<N>(r, t + N, c2, m);
}

template <int N>
ADX_TARGET void mul(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb inv, int n) {
  Limb t[2 * N];
  Limb* tp = t;
  const Limb* bp = b;
  asm volatile(
      // Row 0 writes t; the others add to it.
      "mov (%[b]), %%rdx\n"
      "xor %%r10d, %%r10d\n"
      ".set j, 0\n"
      ".rept %c[n]\n"
      "mulx 8*j(%[a]), %%r8, %%r9\n"
      "adcx %%r10, %%r8\n"
      "mov %%r8, 8*j(%[t])\n"
      "mov %%r9, %%r10\n"
      ".set j, j+1\n"
      ".endr\n"
      "mov $0, %%r8d\n"
      "adcx %%r8, %%r10\n"
      "mov %%r10, 8*%c[n](%[t])\n"
      "mov $%c[n]-1, %%ecx\n"
      "1:\n"
      "lea 8(%[t]), %[t]\n"
      "lea 8(%[b]), %[b]\n"
      "mov (%[b]), %%rdx\n"
      "xor %%r10d, %%r10d\n"
      ".set o, 0\n"
      ".set j, 0\n"
      ".rept %c[n]\n" ROW_STEP("%[a]", "%[t]") ".set j, j+1\n"
      ".endr\n" ROW_CLOSE
      "mov %%r10, 8*%c[n](%[t])\n"
      "dec %%ecx\n"
      "jnz 1b\n"
      : [t] "+r"(tp), [b] "+r"(bp)
      : [a] "r"(a), [n] "i"(N)
      : "rcx", "rdx", "r8", "r9", "r10", "cc", "memory");
  redc<N>(r, t, m, inv, n);
  secureZero(t, sizeof t);
}

template <int N>
ADX_TARGET void sqr(Limb* r, const Limb* a, const Limb* m, Limb inv, int n) {
  if constexpr (N > kMaxUnrolledSquare) {
    mul<N>(r, a, a, m, inv, n);
  } else {
    Limb t[2 * N];
    asm volatile(
        // The cross products a[i] * a[j], i < j: row 0 writes t[1..N],
        // row i adds at t[2i + 1..] and writes its carry to t[i + N].
        "mov (%[a]), %%rdx\n"
        "xor %%r10d, %%r10d\n"
        ".set j, 1\n"
        ".rept %c[n]-1\n"
        "mulx 8*j(%[a]), %%r8, %%r9\n"
        "adcx %%r10, %%r8\n"
        "mov %%r8, 8*j(%[t])\n"
        "mov %%r9, %%r10\n"
        ".set j, j+1\n"
        ".endr\n"
        "mov $0, %%r8d\n"
        "adcx %%r8, %%r10\n"
        "mov %%r10, 8*%c[n](%[t])\n"
        ".set i, 1\n"
        ".rept %c[n]-2\n"
        "mov 8*i(%[a]), %%rdx\n"
        "xor %%r10d, %%r10d\n"
        ".set o, i\n"
        ".set j, i+1\n"
        ".rept %c[n]-1-i\n" ROW_STEP("%[a]", "%[t]") ".set j, j+1\n"
        ".endr\n" ROW_CLOSE
        "mov %%r10, 8*(i+%c[n])(%[t])\n"
        ".set i, i+1\n"
        ".endr\n"
        "movq $0, (%[t])\n"
        "movq $0, 8*(2*%c[n]-1)(%[t])\n"
        // t = 2t + the squares a[i]^2 at 2i: ADCX doubles, ADOX adds.
        "xor %%r10d, %%r10d\n"
        ".set i, 0\n"
        ".rept %c[n]\n"
        "mov 8*i(%[a]), %%rdx\n"
        "mulx %%rdx, %%rax, %%rdx\n"
        "mov 16*i(%[t]), %%r8\n"
        "mov 16*i+8(%[t]), %%r9\n"
        "adcx %%r8, %%r8\n"
        "adox %%rax, %%r8\n"
        "adcx %%r9, %%r9\n"
        "adox %%rdx, %%r9\n"
        "mov %%r8, 16*i(%[t])\n"
        "mov %%r9, 16*i+8(%[t])\n"
        ".set i, i+1\n"
        ".endr\n"
        :
        : [a] "r"(a), [t] "r"(t), [n] "i"(N)
        : "rax", "rdx", "r8", "r9", "r10", "cc", "memory");
    redc<N>(r, t, m, inv, n);
    secureZero(t, sizeof t);
  }
}

#undef ROW_STEP
#undef ROW_CLOSE

template <int N>
constexpr Kernel kernelOf() {
  return Kernel{mul<N>, sqr<N>, redc<N>};
}

template <int... W>
struct Kernels {
  static constexpr Kernel table[] = {kernelOf<4 * (W + 1)>()...};
};

using AllKernels = Kernels<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>;
static_assert(sizeof(AllKernels::table) / sizeof(Kernel) * 4 == kMaxUnrolled);

}  // namespace

int adxWidth(int limbs) { return (limbs + 3) / 4 * 4; }

const Kernel* adxKernel(int n) {
  if (!cpuHasAdx() || n < 4 || n > kMaxUnrolled || n % 4 != 0) return nullptr;
  return &AllKernels::table[n / 4 - 1];
}

}  // namespace Mont

/*
 * Puts 95 % intervals and p-values on shares, percentiles, means and the changes between them. Two
 * Wilson intervals feed shareChangeInterval, which passes them to changeInterval for combining.
 * For means of runs, betweenRunTest builds its interval with studentT975 and its p-value with
 * studentTwoSidedP, which rests on the incomplete beta function. The functions share nothing but
 * constants, and input too small to judge comes back as an unknown Interval or NaN.
 */
#include "intervals.h"

#include <QtNumeric>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace probe {

namespace {

constexpr double z975 = 1.959963984540054;

double meanOf(const QList<double> &values)
{
    return std::accumulate(values.cbegin(), values.cend(), 0.0) / double(values.size());
}

// The sample variance, divided by one less than the count, so it needs at least two values: a
// single one would give 0 / 0.
double varianceOf(const QList<double> &values)
{
    const double mean = meanOf(values);
    double sum = 0;
    for (double value : values)
        sum += (value - mean) * (value - mean);
    return sum / double(values.size() - 1);
}

// I_x(a, b) by its continued fraction (Lentz's method, as in Press et al.,
// Numerical Recipes, 3rd ed., section 6.4), on the side where it converges.
double incompleteBetaFraction(double x, double a, double b)
{
    // Stands in for a denominator that comes out near zero, so that the divisions below stay
    // finite.
    constexpr double tiny = 1e-300;
    double c = 1;
    double d = 1 - (a + b) * x / (a + 1);
    d = 1 / (std::abs(d) < tiny ? tiny : d);
    double h = d;
    for (int m = 1; m <= 300; ++m) {
        // Each pass applies two coefficients of the fraction, the even one and then the odd one; c
        // and d carry over from one to the next, so their order matters.
        for (const double numerator : {m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m)),
                                       -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1))}) {
            d = 1 + numerator * d;
            d = 1 / (std::abs(d) < tiny ? tiny : d);
            c = 1 + numerator / c;
            c = std::abs(c) < tiny ? tiny : c;
            h *= d * c;
        }
        // Once the last factor is this close to 1, further ones barely move h; after 300 passes
        // the value reached so far is returned.
        if (std::abs(d * c - 1) < 1e-12)
            break;
    }
    return h;
}

double regularizedIncompleteBeta(double x, double a, double b)
{
    // The two ends are answered directly, so that neither logarithm below is taken of zero.
    if (x <= 0)
        return 0;
    if (x >= 1)
        return 1;
    const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x)
                                  + b * std::log(1 - x));
    // Beyond this point the fraction converges slowly, so the mirror identity I_x(a, b) = 1 -
    // I_(1-x)(b, a) is used; front is the same for both sides.
    return x < (a + 1) / (a + b + 2) ? front * incompleteBetaFraction(x, a, b) / a
                                     : 1 - front * incompleteBetaFraction(1 - x, b, a) / b;
}

} // namespace

Interval::Interval()
    : low(qQNaN()), high(qQNaN())
{
}

Interval::Interval(double low, double high)
    : low(low), high(high)
{
}

bool Interval::isKnown() const
{
    return !qIsNaN(low) && !qIsNaN(high);
}

Interval Interval::joined(const Interval &other) const
{
    if (!isKnown())
        return other;
    if (!other.isKnown())
        return *this;
    return Interval(std::min(low, other.low), std::max(high, other.high));
}

Interval wilsonInterval(int successes, int trials)
{
    if (trials <= 0)
        return Interval();
    const double n = trials;
    const double p = successes / n;
    const double z2 = z975 * z975;
    const double centre = (p + z2 / (2 * n)) / (1 + z2 / n);
    // For 0 of 60, centre and half both come to about 0.030, giving 0 to 6.0 %; the clamps below
    // keep rounding from leaving the range 0 to 1.
    const double half = z975 / (1 + z2 / n) * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n));
    return Interval(std::max(0.0, centre - half), std::min(1.0, centre + half));
}

Interval shareChangeInterval(int beforeSuccesses, int beforeTrials, int afterSuccesses, int afterTrials)
{
    const Interval before = wilsonInterval(beforeSuccesses, beforeTrials);
    const Interval after = wilsonInterval(afterSuccesses, afterTrials);
    if (!before.isKnown() || !after.isKnown())
        return Interval();
    return changeInterval(double(beforeSuccesses) / beforeTrials, before, double(afterSuccesses) / afterTrials,
                          after);
}

Interval changeInterval(double before, const Interval &beforeInterval, double after, const Interval &afterInterval)
{
    if (!beforeInterval.isKnown() || !afterInterval.isKnown())
        return Interval();
    const double change = after - before;
    // The low end pairs after's lower side with before's upper side, and the high end the reverse.
    // With before 10 in [8, 13] and after 20 in [16, 22], the low end is 10 - hypot(4, 3) = 5 and
    // the high end 10 + hypot(2, 2), about 12.8.
    return Interval(change - std::hypot(after - afterInterval.low, beforeInterval.high - before),
                    change + std::hypot(afterInterval.high - after, before - beforeInterval.low));
}

Interval percentileInterval(const QList<double> &ascending, double percent)
{
    const auto count = ascending.size();
    if (count == 0)
        return Interval();
    const double n = double(count);
    const double p = percent / 100.0;
    const double half = z975 * std::sqrt(n * p * (1 - p));
    // Ranks count from 1 and are held within the samples. The p50 of 100 values has a half of 9.8,
    // so ranks 40 and 61; the p98 of 60 values would reach rank 62 and takes the largest instead.
    const auto lowRank = std::clamp<qsizetype>(qsizetype(std::floor(n * p - half)), 1, count);
    const auto highRank = std::clamp<qsizetype>(qsizetype(std::ceil(n * p + half)) + 1, 1, count);
    return Interval(ascending.at(lowRank - 1), ascending.at(highRank - 1));
}

double studentT975(double degreesOfFreedom)
{
    // Upper 97.5 % points for 1 to 30 degrees of freedom.
    static const double table[] = {12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228,
                                   2.201,  2.179, 2.160, 2.145, 2.131, 2.120, 2.110, 2.101, 2.093, 2.086,
                                   2.080,  2.074, 2.069, 2.064, 2.060, 2.056, 2.052, 2.048, 2.045, 2.042};
    // 2.9 degrees read the entry for 2, which is 4.303; less than one whole degree has no entry
    // and gives NaN.
    const int whole = int(std::floor(degreesOfFreedom));
    if (whole < 1)
        return qQNaN();
    if (whole <= 30)
        return table[whole - 1];
    // Cornish-Fisher's first term beyond the normal: within 0.001 here.
    return z975 + (z975 * z975 * z975 + z975) / (4 * whole);
}

double pValueOf(double change, const Interval &interval)
{
    if (!interval.isKnown() || qIsNaN(change))
        return qQNaN();
    if (change == 0)
        return 1;
    // Only the side of the interval that faces zero counts: the lower one for a rise, the upper
    // one for a fall.
    const double towardsZero = change > 0 ? change - interval.low : interval.high - change;
    if (!(towardsZero > 0))
        return 0;
    // That side is taken as z975 standard errors wide, which turns the change into a normal score.
    // A change of 4 in [0, 9] scores 1.96 and gets p = 0.05.
    return std::erfc(z975 * std::abs(change) / towardsZero / std::sqrt(2.0));
}

double studentTwoSidedP(double t, double degreesOfFreedom)
{
    if (!(degreesOfFreedom > 0) || qIsNaN(t))
        return qQNaN();
    // Only the square of t enters, so its sign does not matter; t = 0 makes x equal to 1 and the
    // p-value 1.
    return std::min(1.0, regularizedIncompleteBeta(degreesOfFreedom / (degreesOfFreedom + t * t),
                                                   degreesOfFreedom / 2, 0.5));
}

BetweenRunTest::BetweenRunTest()
    : change(qQNaN()), pValue(qQNaN())
{
}

BetweenRunTest betweenRunTest(const QList<double> &before, const QList<double> &after)
{
    BetweenRunTest test;
    const qsizetype m = before.size();
    const qsizetype n = after.size();
    // One side must have two runs to show a spread, and the other at least one to have a mean.
    if ((m < 2 && n < 2) || m < 1 || n < 1)
        return test;
    double standardError = 0;
    double degreesOfFreedom = 0;
    if (m >= 2 && n >= 2) {
        const double a = varianceOf(before) / double(m);
        const double b = varianceOf(after) / double(n);
        standardError = std::sqrt(a + b);
        // Welch-Satterthwaite.
        degreesOfFreedom = (a + b) * (a + b) / (a * a / double(m - 1) + b * b / double(n - 1));
    } else {
        // One run against four takes the variance of the four times (1 + 1/4), with 3 degrees of
        // freedom.
        const QList<double> &several = m >= 2 ? before : after;
        standardError = std::sqrt(varianceOf(several) * (1.0 / double(m) + 1.0 / double(n)));
        degreesOfFreedom = double(several.size() - 1);
    }
    // Set before the check below, so runs that agree exactly still report their change, with
    // interval and p-value left unknown.
    test.change = meanOf(after) - meanOf(before);
    if (!(standardError > 0))
        return test;
    const double half = studentT975(degreesOfFreedom) * standardError;
    test.interval = Interval(test.change - half, test.change + half);
    test.pValue = studentTwoSidedP(test.change / standardError, degreesOfFreedom);
    return test;
}

} // namespace probe

// Renders the program's pictures from their SVG sources and writes the Qt
// resource file that holds them.
//
//   renderpictures <manifest> <svg folder> <output folder>
//
// The manifest (pictures.txt) names every picture once: its source, its size
// at 96 dots per inch and whether the four scaled sets hold it too. Each
// scaled copy is drawn from the same source at trunc(size x factor), the
// arithmetic the windows use for their geometries, so a picture fills its
// widget pixel for pixel at every set factor.
//
// Sources are SVG templates: "{expr}" is replaced before parsing, where expr
// is a palette colour, a parameter of the manifest line, or arithmetic over
// numbers, the design size w, h (for instance "{w-1}") and the device pixels
// per design pixel sx, sy of the copy being drawn, with round, floor, max and
// min (to keep a hairline on whole pixels in every set). One template thus
// serves a picture at several sizes and states without stretching its
// borders. "{>part.svgpart key=value ...}" inserts a shared fragment (the
// brand mark) with the given variables. Anything the SVG renderer warns about
// fails the run, so a picture never silently loses a part.

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtCore/QSaveFile>
#include <QtCore/QTextStream>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <optional>

namespace {

// One output set: the folder below Images that holds its copies, and the factor applied to the
// design size. Only the first entry of kSets has factor 1.0, so it is the only set a base picture
// is drawn for.
struct ScaledSet {
    const char *folder; // empty for the 1.0 set
    float factor;
};

// Factors as the program holds them: single precision, compared exactly.
const ScaledSet kSets[] = {
    {"", 1.0f}, {"125 dpi", 1.25f}, {"150 dpi", 1.5f}, {"175 dpi", 1.75f}, {"200 dpi", 2.0f},
};

// One manifest picture line as readManifest accepts it: name is a relative .png path, width and
// height lie in 1..4096, scaled is true for "scaled" and false for "base", and params holds the
// key=value words, with a later duplicate key replacing an earlier one.
struct Picture {
    QString name;   // path below :/Images, e.g. "ScrollBar/scrollbar_bg.png"
    QString source; // SVG file name in the svg folder
    int width = 0;
    int height = 0;
    bool scaled = false;
    QHash<QString, QString> params;
    int line = 0;
};

// Truncates rather than rounds, so 15 at 1.75 gives 26.25 and then 26. Every factor in kSets is
// exact in binary, so widening the float to double adds no error before trunc.
int scaledPixels(int v, float factor)
{
    return int(std::trunc(double(v) * double(factor)));
}

// Each error ends the run at once with status 1 and a message on stderr; callers rely on it never
// returning.
[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "renderpictures: %s\n", qPrintable(message));
    std::exit(1);
}

// Arithmetic over numbers and numeric variables: + - * / and parentheses.
class Expression {
public:
    // Holds references, not copies, of the text and the variables, so both must outlive the
    // Expression; the one-shot use in expandTemplate keeps this.
    Expression(const QString &text, const QHash<QString, QString> &variables) : s(text), vars(variables) {}

    // Recursive descent: sum handles + and -, product handles * and /, and factor handles the
    // rest, so "w-2*sx" groups as w-(2*sx). Input left over after a complete sum fails, e.g. "w 1"
    // stops after w with pos short of the end.
    std::optional<double> evaluate()
    {
        std::optional<double> v = sum();
        skipSpace();
        if (!v || pos != s.size())
            return std::nullopt;
        return v;
    }

private:
    void skipSpace()
    {
        while (pos < s.size() && s.at(pos).isSpace())
            ++pos;
    }

    // Left-associative: "10-4-3" folds to (10-4)-3 = 3.
    std::optional<double> sum()
    {
        std::optional<double> v = product();
        while (v) {
            skipSpace();
            if (pos >= s.size() || (s.at(pos) != u'+' && s.at(pos) != u'-'))
                break;
            const QChar op = s.at(pos++);
            std::optional<double> r = product();
            if (!r)
                return std::nullopt;
            v = op == u'+' ? *v + *r : *v - *r;
        }
        return v;
    }

    std::optional<double> product()
    {
        std::optional<double> v = factor();
        while (v) {
            skipSpace();
            if (pos >= s.size() || (s.at(pos) != u'*' && s.at(pos) != u'/'))
                break;
            const QChar op = s.at(pos++);
            std::optional<double> r = factor();
            // Dividing by exactly zero fails the whole expression instead of letting an infinity
            // reach the SVG as text.
            if (!r || (op == u'/' && *r == 0))
                return std::nullopt;
            v = op == u'*' ? *v * *r : *v / *r;
        }
        return v;
    }

    std::optional<double> factor()
    {
        skipSpace();
        if (pos >= s.size())
            return std::nullopt;
        const QChar c = s.at(pos);
        // Unary minus recurses into factor, so it binds tighter than * and /: "--2" is 2, "2*-3"
        // is -6 and "-w*2" is (-w)*2.
        if (c == u'-') {
            ++pos;
            std::optional<double> v = factor();
            return v ? std::optional<double>(-*v) : std::nullopt;
        }
        if (c == u'(') {
            ++pos;
            std::optional<double> v = sum();
            skipSpace();
            if (!v || pos >= s.size() || s.at(pos) != u')')
                return std::nullopt;
            ++pos;
            return v;
        }
        const qsizetype start = pos;
        if (c.isDigit() || c == u'.') {
            while (pos < s.size() && (s.at(pos).isDigit() || s.at(pos) == u'.'))
                ++pos;
            bool ok = false;
            const double v = s.mid(start, pos - start).toDouble(&ok);
            return ok ? std::optional<double>(v) : std::nullopt;
        }
        // A name followed by '(' (spaces allowed in between) is a function call. Otherwise it must
        // be a variable whose text parses as a number; a variable holding a colour fails the
        // expression.
        if (c.isLetter() || c == u'_') {
            while (pos < s.size() && (s.at(pos).isLetterOrNumber() || s.at(pos) == u'_'))
                ++pos;
            const QString name = s.mid(start, pos - start);
            skipSpace();
            if (pos < s.size() && s.at(pos) == u'(')
                return call(name);
            const auto it = vars.constFind(name);
            if (it == vars.constEnd())
                return std::nullopt;
            bool ok = false;
            const double v = it->toDouble(&ok);
            return ok ? std::optional<double>(v) : std::nullopt;
        }
        return std::nullopt;
    }

    // round(x), floor(x), max(a, b), min(a, b): enough to put a thin line on
    // whole device pixels at every scale.
    std::optional<double> call(const QString &name)
    {
        // All arguments are parsed before the name is checked, so an unknown function or a wrong
        // count fails only after ')': "max(1, 2, 3)" fails. std::round rounds halves away from
        // zero, so round(2.5) is 3 and round(-2.5) is -3.
        ++pos; // '('
        QList<double> args;
        for (;;) {
            std::optional<double> v = sum();
            if (!v)
                return std::nullopt;
            args << *v;
            skipSpace();
            if (pos < s.size() && s.at(pos) == u',') {
                ++pos;
                continue;
            }
            if (pos < s.size() && s.at(pos) == u')') {
                ++pos;
                break;
            }
            return std::nullopt;
        }
        if (name == QLatin1String("round") && args.size() == 1)
            return std::round(args.at(0));
        if (name == QLatin1String("floor") && args.size() == 1)
            return std::floor(args.at(0));
        if (name == QLatin1String("max") && args.size() == 2)
            return std::max(args.at(0), args.at(1));
        if (name == QLatin1String("min") && args.size() == 2)
            return std::min(args.at(0), args.at(1));
        return std::nullopt;
    }

    const QString &s;
    const QHash<QString, QString> &vars;
    qsizetype pos = 0;
};

// Letter or underscore first, then letters, digits or underscores; empty is false. Decides between
// plain substitution and arithmetic in expandTemplate, and checks palette, parameter and fragment
// keys.
bool isIdentifier(const QString &s)
{
    if (s.isEmpty() || !(s.at(0).isLetter() || s.at(0) == u'_'))
        return false;
    for (QChar c : s)
        if (!(c.isLetterOrNumber() || c == u'_'))
            return false;
    return true;
}

// Set in main before the first readSource call; source file names are resolved against it.
QDir g_svgDir;

// Caches each source's text by file name for the whole run, so a template shared by pictures, sets
// and fragments is read from disk once. p only names the picture in error messages. The name check
// runs only on a cache miss, but a rejected name ends the run and is never cached.
QString readSource(const QString &file, const Picture &p)
{
    static QHash<QString, QString> cache;
    const auto it = cache.constFind(file);
    if (it != cache.constEnd())
        return *it;
    if (file.contains(u'/') || file.startsWith(u'.'))
        fail(QStringLiteral("%1: sources are plain file names, not '%2'").arg(p.name, file));
    QFile f(g_svgDir.filePath(file));
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("%1: cannot read %2").arg(p.name, f.fileName()));
    return *cache.insert(file, QString::fromUtf8(f.readAll()));
}

// Substitutes left to right, each placeholder running from '{' to the first '}' after it, so an
// expression cannot contain braces. Substituted text is not rescanned; only fragment bodies are
// expanded, on their own, at depth+1. Failing at depth above 4 allows four nested fragment levels.
QString expandTemplate(const QString &text, const QHash<QString, QString> &vars, const Picture &p,
                       const QString &source, int depth = 0)
{
    if (depth > 4)
        fail(QStringLiteral("%1: fragments nest too deep in %2").arg(p.name, source));
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(u'{', i);
        if (open < 0) {
            out += QStringView(text).mid(i);
            break;
        }
        const qsizetype close = text.indexOf(u'}', open);
        if (close < 0)
            fail(QStringLiteral("%1: unclosed '{' in %2").arg(p.name, source));
        out += QStringView(text).mid(i, open - i);
        // The text inside the braces is trimmed, so "{ w }" is the plain variable w.
        const QString expr = text.mid(open + 1, close - open - 1).trimmed();
        if (expr.startsWith(u'>')) {
            // {>fragment key=value ...}: values are palette names, variables or literals.
            const QStringList words = QProcess::splitCommand(expr.mid(1));
            if (words.isEmpty())
                fail(QStringLiteral("%1: empty fragment reference in %2").arg(p.name, source));
            // The fragment sees every outer variable plus its arguments. An argument value that
            // names an outer variable or palette entry is replaced by that entry's text, otherwise
            // it is taken literally, so fill=none stays "none".
            QHash<QString, QString> inner = vars;
            for (qsizetype k = 1; k < words.size(); ++k) {
                const qsizetype eq = words.at(k).indexOf(u'=');
                if (eq <= 0 || !isIdentifier(words.at(k).left(eq)))
                    fail(QStringLiteral("%1: bad fragment argument '%2' in %3").arg(p.name, words.at(k), source));
                const QString value = words.at(k).mid(eq + 1);
                inner.insert(words.at(k).left(eq), vars.value(value, value));
            }
            out += expandTemplate(readSource(words.at(0), p), inner, p, words.at(0), depth + 1);
        } else if (isIdentifier(expr)) {
            const auto it = vars.constFind(expr);
            if (it == vars.constEnd())
                fail(QStringLiteral("%1: %2 uses {%3}, which neither the palette nor the manifest line gives")
                         .arg(p.name, source, expr));
            out += *it;
        } else {
            std::optional<double> v = Expression(expr, vars).evaluate();
            if (!v)
                fail(QStringLiteral("%1: cannot evaluate {%2} in %3").arg(p.name, expr, source));
            // 'g' with 12 significant digits prints whole results without a decimal point: {w-1}
            // with w = 16 gives "15", while 26/15 prints as "1.73333333333".
            out += QString::number(*v, 'g', 12);
        }
        i = close + 1;
    }
    return out;
}

// Escapes &, <, > and quotes, so a path can sit both in the alias attribute and in the element
// text of the .qrc.
QString xmlEscaped(const QString &s)
{
    return s.toHtmlEscaped();
}

// The renderer reports unsupported elements and bad attributes as warnings;
// a picture with a silently dropped part must not reach the program.
QStringList g_renderWarnings;
// Records every message of warning level or above from any Qt code, not only the SVG renderer, and
// prints nothing, so such messages surface only in the failure message main builds.
void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_renderWarnings << msg;
}

struct Manifest {
    // palette holds the color lines, with a later duplicate replacing an earlier one. The whole
    // manifest is read before rendering, so a colour may be defined after the pictures that use
    // it.
    QHash<QString, QString> palette;
    QList<Picture> pictures;
};

// Each line is trimmed, blank and '#' lines are skipped, and words are split with shell-like
// quoting. lineNo counts every raw line, so the reported location matches the file.
Manifest readManifest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        fail(QStringLiteral("cannot read %1").arg(path));
    Manifest m;
    QSet<QString> names;
    QTextStream in(&f);
    int lineNo = 0;
    while (!in.atEnd()) {
        const QString raw = in.readLine();
        ++lineNo;
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList f2 = QProcess::splitCommand(line);
        const QString where = QStringLiteral("%1:%2").arg(QFileInfo(path).fileName()).arg(lineNo);
        if (f2.value(0) == QLatin1String("color")) {
            if (f2.size() != 3 || !isIdentifier(f2.at(1)))
                fail(where + QStringLiteral(": expected 'color NAME VALUE'"));
            m.palette.insert(f2.at(1), f2.at(2));
            continue;
        }
        if (f2.value(0) != QLatin1String("picture") || f2.size() < 5)
            fail(where + QStringLiteral(": expected 'picture NAME SOURCE WxH scaled|base [key=value ...]'"));
        Picture p;
        p.line = lineNo;
        p.name = f2.at(1);
        p.source = f2.at(2);
        // "16x24" gives width 16 and height 24. Anything without exactly one 'x', or with
        // non-integer parts, leaves an ok flag false and fails.
        const QStringList size = f2.at(3).split(u'x');
        bool okW = false, okH = false;
        if (size.size() == 2) {
            p.width = size.at(0).toInt(&okW);
            p.height = size.at(1).toInt(&okH);
        }
        if (!okW || !okH || p.width <= 0 || p.height <= 0 || p.width > 4096 || p.height > 4096)
            fail(where + QStringLiteral(": bad size '%1'").arg(f2.at(3)));
        if (f2.at(4) == QLatin1String("scaled"))
            p.scaled = true;
        else if (f2.at(4) != QLatin1String("base"))
            fail(where + QStringLiteral(": set must be 'scaled' or 'base'"));
        for (qsizetype i = 5; i < f2.size(); ++i) {
            const qsizetype eq = f2.at(i).indexOf(u'=');
            if (eq <= 0 || !isIdentifier(f2.at(i).left(eq)))
                fail(where + QStringLiteral(": bad parameter '%1'").arg(f2.at(i)));
            p.params.insert(f2.at(i).left(eq), f2.at(i).mid(eq + 1));
        }
        // These three checks keep every output path inside the Images folder of the output
        // directory.
        if (!p.name.endsWith(QLatin1String(".png")) || p.name.startsWith(u'/') || p.name.contains(QLatin1String("..")))
            fail(where + QStringLiteral(": picture names are relative .png paths"));
        if (names.contains(p.name))
            fail(where + QStringLiteral(": %1 is named twice").arg(p.name));
        names.insert(p.name);
        m.pictures << p;
    }
    return m;
}

// Fills with transparent first because a new QImage's pixels are uninitialised. The renderer maps
// the SVG onto the whole pixel rectangle, so each copy is drawn at its own size rather than scaled
// afterwards.
QImage render(QSvgRenderer &renderer, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(0, 0, width, height));
    painter.end();
    return image;
}

} // namespace

// Reads the whole manifest first, then draws each picture's copies in manifest order. The .qrc is
// written last, so it exists only if every picture succeeded.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        fail(QStringLiteral("usage: renderpictures <manifest> <svg folder> <output folder>"));
    const Manifest manifest = readManifest(args.at(1));
    g_svgDir = QDir(args.at(2));
    const QDir outDir(args.at(3));
    if (!outDir.mkpath(QStringLiteral("Images")))
        fail(QStringLiteral("cannot create %1/Images").arg(outDir.path()));

    QStringList qrcFiles;
    qInstallMessageHandler(collectWarnings);
    for (const Picture &p : manifest.pictures) {
        // Precedence runs palette, then w and h, then parameters, each replacing earlier entries
        // of the same name. sx and sy are inserted per copy and override any parameter so named.
        QHash<QString, QString> vars = manifest.palette;
        vars.insert(QStringLiteral("w"), QString::number(p.width));
        vars.insert(QStringLiteral("h"), QString::number(p.height));
        // A parameter may name a palette colour or another number.
        for (auto it = p.params.cbegin(); it != p.params.cend(); ++it)
            vars.insert(it.key(), manifest.palette.value(it.value(), it.value()));

        // Warnings gather across all copies of one picture and are checked after its last set, so
        // the failure names the picture and its source rather than a set.
        g_renderWarnings.clear();
        for (const ScaledSet &set : kSets) {
            if (!p.scaled && set.factor != 1.0f)
                continue;
            const int width = scaledPixels(p.width, set.factor);
            const int height = scaledPixels(p.height, set.factor);
            // sx is the real ratio after truncation, not the factor: width 15 at 1.75 gives 26
            // pixels and sx = 26/15, about 1.7333. Template arithmetic therefore lands on the
            // copy's actual pixel grid.
            vars.insert(QStringLiteral("sx"), QString::number(double(width) / p.width, 'g', 12));
            vars.insert(QStringLiteral("sy"), QString::number(double(height) / p.height, 'g', 12));
            // Expanded again for every copy because sx and sy change; readSource serves the cached
            // text.
            const QByteArray svg = expandTemplate(readSource(p.source, p), vars, p, p.source).toUtf8();
            QSvgRenderer renderer(svg);
            if (!renderer.isValid())
                fail(QStringLiteral("%1: %2 is not a valid SVG").arg(p.name, p.source));

            // For example "ScrollBar/x.png" at 1.25 becomes "125 dpi/ScrollBar/x.png". It is
            // written under Images/ and reached through the /Images prefix as :/Images/125
            // dpi/ScrollBar/x.png.
            const QString rel = set.factor == 1.0f ? p.name : QLatin1String(set.folder) + u'/' + p.name;
            const QString file = QStringLiteral("Images/") + rel;
            QFileInfo info(outDir.filePath(file));
            // Names may contain subfolders, so each picture's own folder is created before saving.
            if (!QDir().mkpath(info.absolutePath()))
                fail(QStringLiteral("cannot create %1").arg(info.absolutePath()));
            const QImage image = render(renderer, width, height);
            // QSaveFile writes to a temporary file and replaces the target only on commit, so a
            // failed encode leaves no half-written PNG.
            QSaveFile out(info.absoluteFilePath());
            if (!out.open(QIODevice::WriteOnly) || !image.save(&out, "PNG") || !out.commit())
                fail(QStringLiteral("cannot write %1").arg(info.absoluteFilePath()));
            // The file path is relative to pictures.qrc, which sits in the output folder beside
            // Images.
            qrcFiles << QStringLiteral("    <file alias=\"%1\">%2</file>\n").arg(xmlEscaped(rel), xmlEscaped(file));
        }
        if (!g_renderWarnings.isEmpty())
            fail(QStringLiteral("%1: the SVG renderer complained about %2: %3")
                     .arg(p.name, p.source, g_renderWarnings.join(QStringLiteral("; "))));
    }
    // Restores Qt's default message handler before the qrc is written.
    qInstallMessageHandler(nullptr);

    QSaveFile qrc(outDir.filePath(QStringLiteral("pictures.qrc")));
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Text))
        fail(QStringLiteral("cannot write %1").arg(qrc.fileName()));
    // Entries follow manifest order, and within each picture the order of kSets.
    QByteArray text = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/Images\">\n";
    text += qrcFiles.join(QString()).toUtf8();
    text += "  </qresource>\n</RCC>\n";
    // A short write fails just like a failed commit, so an incomplete pictures.qrc never replaces
    // the old one.
    if (qrc.write(text) != text.size() || !qrc.commit())
        fail(QStringLiteral("cannot write %1").arg(qrc.fileName()));
    return 0;
}

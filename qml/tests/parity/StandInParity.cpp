#include "StandInParity.h"

#include <QDir>
#include <QDirIterator>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QQmlPropertyMap>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <optional>

namespace tavrine::test {

namespace {

// What a meta-object offers under one name, its base classes included.
struct Members {
    // `property` means something only while this is true; a default QMetaProperty describes
    // nothing.
    bool hasProperty = false;
    QMetaProperty property;
    // One name can stand for several overloads, and signals are kept beside methods, so callers
    // that care filter with isSignal().
    QList<QMetaMethod> methods;

    bool empty() const { return !hasProperty && methods.isEmpty(); }
};

// QML reaches properties, signals, and public slots and invokables.
bool reachable(const QMetaMethod &method)
{
    if (method.methodType() == QMetaMethod::Constructor)
        return false;
    return method.methodType() == QMetaMethod::Signal || method.access() != QMetaMethod::Private;
}

Members membersOf(const QMetaObject *object, const QByteArray &name)
{
    Members found;
    if (!object)
        return found;
    const int index = object->indexOfProperty(name.constData());
    if (index >= 0) {
        found.hasProperty = true;
        found.property = object->property(index);
    }
    // Counting from 0 instead of methodOffset() takes in inherited methods. moc lists a method
    // with default arguments once per accepted argument count, so call() can compare counts
    // exactly.
    for (int i = 0; i < object->methodCount(); ++i) {
        const QMetaMethod method = object->method(i);
        if (method.name() == name && reachable(method))
            found.methods.append(method);
    }
    return found;
}

// Gives the form used in the messages, such as "name(int,QString)", without the return type.
QString signature(const QMetaMethod &method)
{
    QStringList types;
    for (const QByteArray &type : method.parameterTypes())
        types.append(QString::fromLatin1(type));
    return QString::fromLatin1(method.name()) + QLatin1Char('(') + types.join(QLatin1Char(',')) + QLatin1Char(')');
}

// Joins overloads for a message, as in "set(int) / set(QString)"; an empty list gives an empty
// text.
QString signatures(const QList<QMetaMethod> &methods)
{
    QStringList all;
    for (const QMetaMethod &method : methods)
        all.append(signature(method));
    return all.join(QStringLiteral(" / "));
}

bool isSignal(const QMetaMethod &method)
{
    return method.methodType() == QMetaMethod::Signal;
}

QString typeName(QMetaType type)
{
    return type.isValid() ? QString::fromLatin1(type.name()) : QStringLiteral("(unknown type)");
}

// The name of the type a stand-in's property must have but lacks, or none:
// the real property's type, but an object the tests stand in for too must
// be that stand-in, and QML reads an enumeration as its integer.
QString typeDrift(const ParityObject &parent, const QList<ParityObject> &objects, const QMetaProperty &fake,
                  const QMetaProperty &real)
{
    // The result is empty when the types agree, otherwise it is the expected type's name, ready
    // for the message in standInDrift().
    const QMetaType type = real.metaType();
    if (type.flags() & QMetaType::PointerToQObject) {
        const QString path = parent.path + QLatin1Char('.') + QString::fromLatin1(real.name());
        const QMetaObject *expected = type.metaObject();
        for (const ParityObject &object : objects) {
            if (object.path == path && object.fake)
                expected = object.fake;
        }
        // The classes must be identical: a pointer to a base or derived class of the expected one
        // counts as drift.
        if (fake.metaType().metaObject() == expected && (fake.metaType().flags() & QMetaType::PointerToQObject))
            return {};
        return QString::fromLatin1(expected->className()) + QLatin1Char('*');
    }
    // The enumeration rule works one way only: an int may stand for a real enumeration, but an
    // enumeration in place of a real int is reported.
    if (fake.metaType() == type || (real.isEnumType() && fake.metaType() == QMetaType::fromType<int>()))
        return {};
    return typeName(type);
}

QSet<QString> testOnlyNames(const QMetaObject *fake)
{
    const int index = fake->indexOfClassInfo("TestOnly");
    // indexOfClassInfo() gives -1 when there is no entry and a smaller index for an inherited one,
    // and both fall below the offset. An inherited list must not count, because standInDrift()
    // walks only the class's own members and would report the base's names as missing.
    if (index < fake->classInfoOffset())
        return {};
    const QString list = QString::fromLatin1(fake->classInfo(index).value());
    const QStringList names = list.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    return {names.begin(), names.end()};
}

// The source with comments and the insides of string literals replaced by
// spaces (line breaks kept), so that names in texts are not taken for uses
// and offsets still point at the same lines.
QString blanked(const QString &source)
{
    // Only `out` is changed while all tests read `source`, so a character already blanked cannot
    // affect how the next one is read. Characters are replaced one for one, which keeps both texts
    // the same length.
    QString out = source;
    const qsizetype n = source.size();
    qsizetype i = 0;
    const auto blank = [&](qsizetype at) {
        if (source[at] != QLatin1Char('\n'))
            out[at] = QLatin1Char(' ');
    };
    while (i < n) {
        const QChar c = source[i];
        const QChar next = i + 1 < n ? source[i + 1] : QChar();
        if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            while (i < n && source[i] != QLatin1Char('\n'))
                blank(i++);
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            while (i < n && !(source[i] == QLatin1Char('*') && i + 1 < n && source[i + 1] == QLatin1Char('/')))
                blank(i++);
            for (int k = 0; k < 2 && i < n; ++k)
                blank(i++);
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('`')) {
            // The quotes themselves stay. argumentCount() needs them to see a text as an argument,
            // and bindingTarget() looks for the opening one.
            ++i;
            while (i < n && source[i] != c) {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the literal: "a\"b" becomes two quotes with four spaces between them.
                if (source[i] == QLatin1Char('\\') && i + 1 < n)
                    blank(i++);
                blank(i++);
            }
            ++i;
        } else {
            ++i;
        }
    }
    return out;
}

int lineAt(const QString &text, qsizetype offset)
{
    return int(QStringView(text).left(offset).count(QLatin1Char('\n'))) + 1;
}

// May return text.size(), so callers check the bound before reading the character there.
qsizetype skipSpaces(const QString &text, qsizetype at)
{
    while (at < text.size() && text[at].isSpace())
        ++at;
    return at;
}

// The number of arguments of the call whose '(' is at `open`, or -1 when
// the parentheses do not close.
int argumentCount(const QString &text, qsizetype open)
{
    // Round, square and curly brackets share one depth, and only commas at depth 1 separate
    // arguments. "(a, f(b, c))" has one such comma and gives 2; "()" gives 0 because `any` stays
    // false. The text must be blanked, or a comma or bracket inside a string would count.
    int depth = 0;
    int commas = 0;
    bool any = false;
    for (qsizetype i = open; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{')) {
            if (depth > 0)
                any = true;
            ++depth;
        } else if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')) {
            if (--depth == 0)
                return any ? commas + 1 : 0;
        } else if (depth == 1 && c == QLatin1Char(',')) {
            ++commas;
        } else if (!c.isSpace()) {
            any = true;
        }
    }
    return -1;
}

// The end of the block whose '{' is at `open` (one past its '}').
qsizetype blockEnd(const QString &text, qsizetype open)
{
    // Expects blanked text, where braces in strings and comments are gone. A block that does not
    // close runs to the end of the text.
    int depth = 0;
    for (qsizetype i = open; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('{'))
            ++depth;
        else if (text[i] == QLatin1Char('}') && --depth == 0)
            return i + 1;
    }
    return text.size();
}

// Scans one source once: run() adds to `m_scan`, so a second run on the same scanner would repeat
// its problems.
class Scanner {
public:
    Scanner(const QList<ParityObject> &objects, const QString &fileName, const QString &source)
        : m_objects(objects)
        , m_file(fileName)
        , m_source(source)
        , m_text(blanked(source))
    { }

    UsageScan run()
    {
        scanUses();
        scanBlocks(QStringLiteral("Connections"), [this](qsizetype from, qsizetype to, const ParityObject &object) {
            handlers(from, to, object);
        });
        scanBlocks(QStringLiteral("Binding"), [this](qsizetype from, qsizetype to, const ParityObject &object) {
            bindingTarget(from, to, object);
        });
        // The three passes can record the same name, and a name can occur many times in a source.
        // Problems are left as they are, since each belongs to a place.
        m_scan.used.removeDuplicates();
        return m_scan;
    }

private:
    // Matches the whole path exactly and returns a pointer into the caller's list, or null.
    const ParityObject *listed(const QString &path) const
    {
        for (const ParityObject &object : m_objects) {
            if (object.path == path)
                return &object;
        }
        return nullptr;
    }

    // Writes "file:line: what"; `at` is an offset into the blanked text, whose line breaks are
    // those of the source.
    void problem(qsizetype at, const QString &what)
    {
        m_scan.problems.append(QStringLiteral("%1:%2: %3").arg(m_file).arg(lineAt(m_text, at)).arg(what));
    }

    // The object a property of `parent` leads to: the listed one, else the
    // real property's class; none for values and settings maps, whose
    // members are not the class's.
    std::optional<ParityObject> child(const ParityObject &parent, const Members &real, const QString &name) const
    {
        const QString path = parent.path + QLatin1Char('.') + name;
        if (const ParityObject *object = listed(path))
            return *object;
        const QMetaObject *type = real.property.metaType().metaObject();
        // A property map gets its keys at run time, so looking them up in its static class would
        // report valid settings as missing.
        if (!type || type->inherits(&QQmlPropertyMap::staticMetaObject))
            return std::nullopt;
        return ParityObject {path, type, nullptr};
    }

    // A chain of names after a root: App.connection.state, Tray.workArea(...).
    void scanUses()
    {
        // Only paths without a dot can start a chain; a listed "App.servers" is reached from "App"
        // through child().
        QStringList roots;
        for (const ParityObject &object : m_objects) {
            if (!object.path.contains(QLatin1Char('.')))
                roots.append(QRegularExpression::escape(object.path));
        }
        // The lookbehind keeps "MyApp.x" and "other.App.x" from matching as "App.x". White space
        // is allowed around the dots, so a chain broken over several lines is still one match.
        const QRegularExpression use(QStringLiteral("(?<![\\w.$])(%1)((?:\\s*\\.\\s*[A-Za-z_$][\\w$]*)+)")
                                         .arg(roots.join(QLatin1Char('|'))));
        for (auto it = use.globalMatch(m_text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            // For "App.connection.state" the second group is ".connection.state", which gives
            // "connection" and "state"; skipping empty parts drops the one before the first dot.
            const QStringList names =
                match.captured(2).remove(QRegularExpression(QStringLiteral("\\s"))).split(QLatin1Char('.'),
                                                                                         Qt::SkipEmptyParts);
            follow(*listed(match.captured(1)), names, match.capturedStart(), match.capturedEnd());
        }
    }

    // `object` is a copy because the walk replaces it at each step down. `at` is where the chain
    // starts, for messages, and `end` is just past its last name, where a call or assignment would
    // follow.
    void follow(ParityObject object, const QStringList &names, qsizetype at, qsizetype end)
    {
        for (qsizetype k = 0; k < names.size(); ++k) {
            const QString &name = names[k];
            const QString full = object.path + QLatin1Char('.') + name;
            // Recorded for each step, not just the last: "App.connection.state" records
            // "App.connection" and then "App.connection.state".
            m_scan.used.append(full);
            const Members real = membersOf(object.real, name.toLatin1());
            if (real.empty()) {
                problem(at, full + QStringLiteral(": the real object has no such member"));
                return;
            }
            const bool fake = object.fake != nullptr;
            const Members standIn = membersOf(object.fake, name.toLatin1());
            // The walk goes on after this report, because the next object comes from the list or
            // the real class, so names further along are still checked.
            if (fake && standIn.empty())
                problem(at, full + QStringLiteral(": the stand-in has no such member"));
            if (k + 1 < names.size()) {
                // Something after a method or signal name, such as ".connect" on a signal, belongs
                // to the script language and not to the class, so the chain ends here without a
                // problem.
                if (!real.hasProperty)
                    return;
                const std::optional<ParityObject> next = child(object, real, name);
                // A plain value ends the check as well: in "App.name.length" with a string
                // property, "length" is not a member to look up.
                if (!next)
                    return;
                object = *next;
                continue;
            }
            // A matched chain holds no parentheses, so only its last name can be called or
            // assigned. Anything else that follows counts as a read, which needs no more than the
            // member checks above.
            const qsizetype after = skipSpaces(m_text, end);
            if (after < m_text.size() && m_text[after] == QLatin1Char('('))
                call(at, full, argumentCount(m_text, after), real, fake ? &standIn : nullptr);
            else if (isWrite(after))
                write(at, full, real);
        }
    }

    // Accepts a single "=" and rejects "==", "===" and the arrow "=>". "!=" and "<=" fail at once,
    // since their first character is not "=".
    bool isWrite(qsizetype at) const
    {
        if (at >= m_text.size() || m_text[at] != QLatin1Char('='))
            return false;
        const QChar next = at + 1 < m_text.size() ? m_text[at + 1] : QChar();
        return next != QLatin1Char('=') && next != QLatin1Char('>');
    }

    void call(qsizetype at, const QString &full, int count, const Members &real, const Members *fake)
    {
        // Compares counts only, as argument types cannot be told from the text. A count of -1,
        // from parentheses that do not close, fits no method and so is reported.
        const auto takes = [count](const Members &members) {
            return std::any_of(members.methods.begin(), members.methods.end(),
                               [count](const QMetaMethod &method) { return method.parameterCount() == count; });
        };
        // A name that is only a property ends up here; returning avoids a second message with an
        // empty list of signatures.
        if (real.methods.isEmpty()) {
            problem(at, full + QStringLiteral(": called, but the real object's member is no method"));
            return;
        }
        if (!takes(real))
            problem(at, QStringLiteral("%1: called with %2 arguments; the real object has %3")
                            .arg(full)
                            .arg(count)
                            .arg(signatures(real.methods)));
        if (fake && !fake->empty() && !takes(*fake))
            problem(at, QStringLiteral("%1: called with %2 arguments; the stand-in has %3")
                            .arg(full)
                            .arg(count)
                            .arg(signatures(fake->methods)));
    }

    // Serves both assignments and Binding blocks. A method or signal name fails as well, since
    // only a property can be written.
    void write(qsizetype at, const QString &full, const Members &real)
    {
        if (!real.hasProperty || !real.property.isWritable())
            problem(at, full + QStringLiteral(": written, but the real object's member is no writable property"));
    }

    // Blocks of one type whose target is a listed root or a path under one.
    template<typename Check>
    void scanBlocks(const QString &type, Check check)
    {
        // The lookbehind refuses longer type names that end in `type`, and names qualified with a
        // dot.
        const QRegularExpression start(QStringLiteral("(?<![\\w.])%1\\s*\\{").arg(type));
        // The target must be a bare dotted path that ends its line or statement. A conditional or
        // indexed expression does not match, so its block is skipped; a comment after the path is
        // already spaces and does no harm.
        const QRegularExpression target(QStringLiteral("\\btarget\\s*:\\s*([A-Za-z_][\\w.]*)\\s*(?=[\\n;}])"));
        for (auto it = start.globalMatch(m_text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            // The match ends one past the brace, and blockEnd() must start on the brace itself to
            // count it.
            const qsizetype from = match.capturedEnd() - 1;
            const qsizetype to = blockEnd(m_text, from);
            const QRegularExpressionMatch found = target.match(m_text.mid(from, to - from));
            if (!found.hasMatch())
                continue;
            // A target that is not under a listed root, such as an id in the same source, gives
            // nothing and is left alone.
            if (const std::optional<ParityObject> object = resolve(found.captured(1)))
                check(from, to, *object);
        }
    }

    // Walks a path as follow() does but reports nothing: the same text is also seen by scanUses(),
    // which reports a wrong name there. A bare root such as "App" leaves no names to walk and
    // returns the root.
    std::optional<ParityObject> resolve(const QString &path) const
    {
        QStringList names = path.split(QLatin1Char('.'));
        const ParityObject *root = listed(names.takeFirst());
        if (!root)
            return std::nullopt;
        ParityObject object = *root;
        for (const QString &name : names) {
            const Members real = membersOf(object.real, name.toLatin1());
            if (!real.hasProperty)
                return std::nullopt;
            const std::optional<ParityObject> next = child(object, real, name);
            if (!next)
                return std::nullopt;
            object = *next;
        }
        return object;
    }

    void handlers(qsizetype from, qsizetype to, const ParityObject &object)
    {
        const QRegularExpression handler(QStringLiteral("\\bfunction\\s+on([A-Z]\\w*)\\s*\\(([^)]*)\\)"));
        const QString block = m_text.mid(from, to - from);
        for (auto it = handler.globalMatch(block); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            QString name = match.captured(1);
            // Turns the handler's name into the signal's: "onStateChanged" is captured as
            // "StateChanged" and looked up as "stateChanged".
            name[0] = name[0].toLower();
            const QString full = object.path + QLatin1Char('.') + name;
            m_scan.used.append(full);
            const int params = int(match.captured(2).split(QLatin1Char(','), Qt::SkipEmptyParts).size());
            // The match is relative to `block`, so the block's start is added to get an offset in
            // the whole source for the line number.
            const qsizetype at = from + match.capturedStart();
            const auto fits = [params](const Members &members) {
                // A handler may take fewer arguments than the signal sends: for a signal with two,
                // handlers with one or two fit, and one with three does not.
                return std::any_of(members.methods.begin(), members.methods.end(), [params](const QMetaMethod &m) {
                    return isSignal(m) && m.parameterCount() >= params;
                });
            };
            const Members real = membersOf(object.real, name.toLatin1());
            if (!fits(real))
                problem(at, full + QStringLiteral(": handled, but the real object has no such signal (with %1 "
                                                  "arguments)")
                                       .arg(params));
            if (object.fake && !fits(membersOf(object.fake, name.toLatin1())))
                problem(at, full + QStringLiteral(": handled, but the stand-in has no such signal"));
        }
    }

    void bindingTarget(qsizetype from, qsizetype to, const ParityObject &object)
    {
        // Matches up to the opening quote only, because the name after it is blanked in `m_text`.
        const QRegularExpression property(QStringLiteral("\\bproperty\\s*:\\s*\""));
        const QRegularExpressionMatch match = property.match(m_text.mid(from, to - from));
        if (!match.hasMatch())
            return;
        const qsizetype open = from + match.capturedEnd();
        // Equal offsets in both texts let the name be read from the unblanked source, up to its
        // closing quote.
        const QString name = m_source.mid(open, m_source.indexOf(QLatin1Char('"'), open) - open);
        const QString full = object.path + QLatin1Char('.') + name;
        m_scan.used.append(full);
        const Members real = membersOf(object.real, name.toLatin1());
        write(open, full, real);
        if (object.fake && !membersOf(object.fake, name.toLatin1()).hasProperty)
            problem(open, full + QStringLiteral(": bound, but the stand-in has no such property"));
    }

    // A reference, so the caller's list has to outlive the scanner; usageDrift() uses the scanner
    // up within one expression.
    const QList<ParityObject> &m_objects;
    QString m_file;
    QString m_source;
    QString m_text;
    UsageScan m_scan;
};

} // namespace

QStringList standInDrift(const ParityObject &object, const QList<ParityObject> &objects)
{
    QStringList problems;
    const QMetaObject *fake = object.fake;
    const QSet<QString> testOnly = testOnlyNames(fake);
    QSet<QString> seen;
    const auto prefix = [&object](const QByteArray &name) {
        return object.path + QLatin1Char('.') + QString::fromLatin1(name);
    };

    // Starts at the class's own properties, so inherited ones such as QObject's objectName are not
    // compared.
    for (int i = fake->propertyOffset(); i < fake->propertyCount(); ++i) {
        const QMetaProperty property = fake->property(i);
        const QByteArray name = property.name();
        // Noted before the test-only skip, or the last loop would report each test-only property
        // as missing.
        seen.insert(QString::fromLatin1(name));
        if (testOnly.contains(QString::fromLatin1(name)))
            continue;
        const Members real = membersOf(object.real, name);
        if (!real.hasProperty) {
            problems.append(prefix(name) + QStringLiteral(": a property of the stand-in, none of the real object"));
            continue;
        }
        const QString expected = typeDrift(object, objects, property, real.property);
        if (!expected.isEmpty())
            problems.append(prefix(name)
                            + QStringLiteral(": the stand-in's property is %1 where %2 belongs")
                                  .arg(typeName(property.metaType()), expected));
        if (property.isWritable() != real.property.isWritable())
            problems.append(prefix(name)
                            + (property.isWritable()
                                   ? QStringLiteral(": writable on the stand-in, read-only on the real object")
                                   : QStringLiteral(": read-only on the stand-in, writable on the real object")));
    }

    for (int i = fake->methodOffset(); i < fake->methodCount(); ++i) {
        const QMetaMethod method = fake->method(i);
        if (!reachable(method))
            continue;
        seen.insert(QString::fromLatin1(method.name()));
        if (testOnly.contains(QString::fromLatin1(method.name())))
            continue;
        const Members real = membersOf(object.real, method.name());
        if (real.methods.isEmpty()) {
            problems.append(prefix(method.name()) + QStringLiteral(": the stand-in offers %1, the real object has no "
                                                                   "such method or signal")
                                                        .arg(signature(method)));
            continue;
        }
        // One real overload of the same kind with the same parameter types is enough. Return types
        // are not compared.
        const bool matched = std::any_of(real.methods.begin(), real.methods.end(), [&method](const QMetaMethod &m) {
            return isSignal(m) == isSignal(method) && m.parameterTypes() == method.parameterTypes();
        });
        if (!matched)
            problems.append(prefix(method.name())
                            + QStringLiteral(": the stand-in's %1 %2 differs from the real %3")
                                  .arg(isSignal(method) ? QStringLiteral("signal") : QStringLiteral("method"),
                                       signature(method), signatures(real.methods)));
    }

    // Catches names left in the test-only list after the member was renamed or removed.
    for (const QString &name : testOnly) {
        if (!seen.contains(name))
            problems.append(object.path + QLatin1Char('.') + name
                            + QStringLiteral(": named test-only, but the stand-in has no such member"));
    }
    // A QSet has no fixed order, so sorting keeps the report the same from run to run.
    problems.sort();
    return problems;
}

// `fileName` is used only as the prefix of the messages; nothing is read from disk here.
UsageScan usageDrift(const QList<ParityObject> &objects, const QString &fileName, const QString &source)
{
    return Scanner(objects, fileName, source).run();
}

// Lists the .qml and .js files under `qmlDir`, with paths relative to it, in a stable order.
QStringList interfaceSources(const QString &qmlDir)
{
    QStringList files;
    const QDir root(qmlDir);
    QDirIterator it(qmlDir, {QStringLiteral("*.qml"), QStringLiteral("*.js")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = root.relativeFilePath(it.next());
        // Tests the start of the relative path, so only the top-level "tests" folder is left out:
        // "tests/A.qml" is dropped, while "controls/tests/A.qml" would stay.
        if (!relative.startsWith(QLatin1String("tests/")))
            files.append(relative);
    }
    // QDirIterator promises no order of its own.
    files.sort();
    return files;
}

} // namespace tavrine::test

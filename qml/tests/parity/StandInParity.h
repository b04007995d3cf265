// Holds the stand-ins of the QML tests and the interface's own uses of the
// root-context objects against the real objects' meta-objects: a member a
// screen calls must exist on the real object (and on its stand-in, where
// one exists), and a stand-in offers nothing the real object lacks but the
// test-only members it names in its "TestOnly" class info.
#pragma once

#include <QList>
#include <QMetaObject>
#include <QString>
#include <QStringList>

namespace tavrine::test {

// One object the interface reaches by a path of names ("App",
// "App.connection", "Tray"): the real object's class and its stand-in's
// class, when the tests have one.
struct ParityObject {
    QString path;
    const QMetaObject *real = nullptr;
    const QMetaObject *fake = nullptr;
};

// What a scan of interface sources found.
struct UsageScan {
    // One line per fault: "file:line: path.name: what is wrong".
    QStringList problems;
    // Every path.name the sources use, for the caller to see the scan saw.
    QStringList used;
};

// Members of the stand-in's own class that the real class lacks or offers
// with other arguments, properties of another type or writability, and
// test-only names the stand-in does not have. A property holding an object
// that `objects` lists with a stand-in must hold that stand-in.
QStringList standInDrift(const ParityObject &object, const QList<ParityObject> &objects = {});

// The uses in one source text: calls (argument count), writes, signal
// handlers of `Connections` and targets of `Binding` on the objects' paths.
// The real side of a path not listed follows the real property's class.
UsageScan usageDrift(const QList<ParityObject> &objects, const QString &fileName, const QString &source);

// The interface's QML and script files under `qmlDir`, its tests left out.
QStringList interfaceSources(const QString &qmlDir);

} // namespace tavrine::test

import QtQuick
import QtTest
import Tavrine

// The kit's gallery drawn in a real window, in both themes and both
// languages: the pictures are kept for a look, and the drawn pixels are
// held against the colours the controls report.
Item {
    id: root
    width: 900
    height: 2600

    // On the window's own colour, as in the program.
    Component {
        id: galleryComponent
        Rectangle {
            property alias page: page
            width: root.width
            height: root.height
            color: Theme.window
            KitGallery {
                id: page
                width: root.width
                height: root.height
            }
        }
    }

    function find(item, test) {
        if (test(item))
            return item;
        for (let i = 0; i < item.children.length; ++i) {
            const found = find(item.children[i], test);
            if (found)
                return found;
        }
        return null;
    }

    // Popups are no items: they are found through the objects items hold.
    function findObject(object, name) {
        if (object.objectName === name)
            return object;
        const list = object.data;
        for (let i = 0; list && i < list.length; ++i) {
            const found = findObject(list[i], name);
            if (found)
                return found;
        }
        return null;
    }

    function near(c, want, what) {
        return Math.abs(c.r - want.r) * 255 <= 4 && Math.abs(c.g - want.g) * 255 <= 4
               && Math.abs(c.b - want.b) * 255 <= 4;
    }

    TestCase {
        name: "Gallery"
        when: windowShown

        function cleanup() {
            App.settings.theme = "DARK";
            App.settings.language = "ENGLISH";
        }

        function test_grab_data() {
            return [
                { tag: "dark-en", theme: "DARK", language: "ENGLISH", title: "Interface kit" },
                { tag: "light-en", theme: "LIGHT", language: "ENGLISH", title: "Interface kit" },
                { tag: "dark-ru", theme: "DARK", language: "RUSSIAN", title: "Элементы интерфейса" },
                { tag: "light-ru", theme: "LIGHT", language: "RUSSIAN", title: "Элементы интерфейса" },
            ];
        }

        function test_grab(data) {
            App.settings.theme = data.theme;
            App.settings.language = data.language;
            const backdrop = createTemporaryObject(galleryComponent, root);
            const gallery = backdrop.page;
            const title = find(gallery, (i) => i.objectName === "titleLabel");
            compare(title.text, data.title);
            // Past the content's fade-in and the colour changes.
            const column = find(gallery, (i) => i.objectName === "column");
            tryCompare(column, "opacity", 1, 3000);
            const button = find(gallery, (i) => i.text === "OK" && i.labelColor !== undefined);
            tryCompare(button, "color", Theme.primary, 3000);
            wait(TestWaits.scaled(200));
            verify(TestWaits.frame(gallery));
            const image = grabImage(backdrop);
            const dir = TestSupport.pictureDir();
            if (dir !== "")
                image.save(dir + "/gallery-" + data.tag + ".png");

            // The switch row: what the window shows 4 px inside its right
            // edge is the row's own colour (the card's mask leaves it).
            const row = find(gallery, (i) => i.checked !== undefined && i.toggled !== undefined && i.title !== undefined);
            const at = row.mapToItem(gallery, row.width - 4, row.height / 2);
            const pixel = image.pixel(Math.round(at.x), Math.round(at.y));
            const want = row.color;
            verify(Math.abs(pixel.r - want.r) * 255 <= 4 && Math.abs(pixel.g - want.g) * 255 <= 4
                   && Math.abs(pixel.b - want.b) * 255 <= 4, pixel + " against " + want);

            // The primary button is filled with the accent.
            const middle = button.mapToItem(gallery, button.width / 2, 4);
            const fill = image.pixel(Math.round(middle.x), Math.round(middle.y));
            verify(Math.abs(fill.r - Theme.primary.r) * 255 <= 4 && Math.abs(fill.g - Theme.primary.g) * 255 <= 4,
                   fill + " against " + Theme.primary);

            // The card's first row is cut to the card's rounded corner: its
            // top-left pixel shows the window, not the row.
            const group = find(gallery, (i) => i.rows !== undefined && i.pixelScale !== undefined);
            const corner = group.mapToItem(gallery, 1, 1);
            const cut = image.pixel(Math.round(corner.x), Math.round(corner.y));
            const tile = Theme.tile;
            verify(Math.abs(cut.r - tile.r) * 255 > 2 || Math.abs(cut.g - tile.g) * 255 > 2 || Math.abs(cut.b - tile.b) * 255 > 2,
                   "corner " + cut + " is the card's colour");

            // The menu: its card in the menu colour, under its button and
            // inside the window.
            const menu = findObject(gallery, "galleryMenu");
            menu.open();
            tryCompare(menu, "opened", true);
            const menuCard = menu.background.parent;
            verify(TestWaits.frame(gallery));
            const menuShot = grabImage(root);
            if (dir !== "")
                menuShot.save(dir + "/gallery-menu-" + data.tag + ".png");
            const inMenu = menuCard.mapToItem(root, 2, menuCard.height / 2);
            const menuPixel = menuShot.pixel(Math.round(inMenu.x), Math.round(inMenu.y));
            verify(near(menuPixel, Theme.surfaceContainerHigh), menuPixel + " against " + Theme.surfaceContainerHigh);
            verify(menuCard.mapToItem(root, 0, 0).y > menu.parent.mapToItem(root, 0, 0).y);
            menu.close();
            tryCompare(menu, "visible", false);

            // A dialog: its card in the panel colour over the dimmed window.
            const confirm = findObject(gallery, "galleryConfirm");
            confirm.open();
            tryCompare(confirm, "opened", true);
            const dialogCard = confirm.background;
            verify(TestWaits.frame(gallery));
            const dialogShot = grabImage(root);
            if (dir !== "")
                dialogShot.save(dir + "/gallery-dialog-" + data.tag + ".png");
            const inCard = dialogCard.mapToItem(root, 8, dialogCard.height / 2);
            const cardPixel = dialogShot.pixel(Math.round(inCard.x), Math.round(inCard.y));
            verify(near(cardPixel, Theme.panel), cardPixel + " against " + Theme.panel);
            const dimmed = dialogShot.pixel(4, root.height - 4);
            const window = Theme.window;
            verify(Math.abs(dimmed.r - window.r * 0.45) * 255 <= 4 && Math.abs(dimmed.g - window.g * 0.45) * 255 <= 4,
                   dimmed + " is not the window dimmed: " + window);
            confirm.close();
            tryCompare(confirm, "visible", false);
        }
    }
}

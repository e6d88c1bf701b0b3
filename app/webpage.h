#pragma once

class QWidget;

// What the program does differently in a web page (Qt for WebAssembly), where Qt is the window
// manager, the page is the screen and the browser owns the event loop: keeps WINDOW inside the
// page, tells the page when its first frame is drawn and when the window was closed, and stops
// drawing when the page says the browser lost the program's graphics. Call it once, after the
// window is shown.
void adaptToWebPage(QWidget &window);

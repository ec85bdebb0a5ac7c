// Replaced by the window, tray and bridge glue.

// Placeholder so that a unit group with no source yet still forms a library.

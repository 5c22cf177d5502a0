// Placeholder so that a folder without units yet still forms a library.

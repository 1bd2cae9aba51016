"""launcher-pack's work, one module per concern; tools/launcher-pack runs it."""

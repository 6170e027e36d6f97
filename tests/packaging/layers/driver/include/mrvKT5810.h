// The driver's public header.

// Shared by every product.

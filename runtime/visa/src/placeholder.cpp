// placeholder until the VISA sources land

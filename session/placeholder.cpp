// placeholder until the driver sources land
